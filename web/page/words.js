// The page's words: texts by key with their values filled in, plural forms, and the service's
// English messages read back in the page's language. Nothing here touches the page.
import { formats } from './format.js';

const has = (o, key) => Object.prototype.hasOwnProperty.call(o, key);

// A value written one way where a text begins with it and another inside a sentence, as a
// language may capitalise the fallback name only at the start.
export class Named {
  constructor(lead, inner) {
    this.lead = lead;
    this.inner = inner;
  }
}

// words: key -> text; srvEn: the service's messages in English by key.
export function texts({ lang, words = {}, srvEn = {}, rtl = false, num = formats(lang, rtl).num }) {
  // On a right-to-left page each value is isolated, so a drive such as "C:\" or a Latin name keeps
  // its own order inside the sentence instead of taking the sentence's.
  function fill(text, values) {
    if (!values) return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name, at) => {
      if (!has(values, name)) return whole;
      const value = values[name];
      const shown = value instanceof Named ? (at === 0 ? value.lead : value.inner) : String(value);
      return rtl ? '\u2068' + shown + '\u2069' : shown;
    });
  }

  // A missing text shows its key, which names what is missing.
  function t(key, values) {
    const text = has(words, key) ? words[key] : key;
    return fill(String(text), values);
  }

  let pluralRules = null;
  try { pluralRules = new Intl.PluralRules(lang); } catch (e) { pluralRules = new Intl.PluralRules('en'); }

  // "key.one", "key.few"… as the language's rules choose for n, else "key.other".
  function plural(key, n) {
    const form = key + '.' + pluralRules.select(n);
    let text;
    if (has(words, form)) text = words[form];
    else if (has(words, key + '.other')) text = words[key + '.other'];
    else text = key;
    return String(text).replace('{n}', num(n));
  }

  // Maps the service's English messages back to their keys, so errors read in the page's language.
  // A message with an "{error}" part matches on what comes before it and carries the rest over.
  function srv(message) {
    for (const key of Object.keys(srvEn)) {
      const text = String(srvEn[key]);
      const at = text.indexOf('{error}');
      if (at < 0) {
        if (text.toLowerCase() === message.toLowerCase()) return t(key);
      } else {
        const head = text.slice(0, at);
        if (message.startsWith(head)) return t(key, { error: message.slice(head.length) });
      }
    }
    return message;
  }

  return { t, plural, srv };
}
