// Numbers, sizes and dates in the page's language. Nothing here touches the page, so the same
// code runs in the browser and under Node's test runner.

// A language the browser does not know is written as English rather than not at all.
function inLanguage(lang, make) {
  try {
    return make(lang);
  } catch (e) {
    return make('en');
  }
}

// Formats are made when first needed: the browser loads their locale data then, tens of
// milliseconds, and the first view needs few of them.
const once = (make) => {
  let made = null;
  return () => made || (made = make());
};

// Each language writes the units its own way. The short forms of Persian and Urdu are Latin
// letters in the middle of a right-to-left line, so those pages name the units in full.
const unitNames = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

export function formats(lang, rtl) {
  const numbers = once(() => inLanguage(lang, (l) => new Intl.NumberFormat(l)));
  const dates = once(() =>
    inLanguage(lang, (l) => new Intl.DateTimeFormat(l, { dateStyle: 'medium', timeStyle: 'short' })));
  const times = once(() =>
    inLanguage(lang, (l) => new Intl.DateTimeFormat(l, { dateStyle: 'medium', timeStyle: 'medium' })));
  const byteUnits = once(() => unitNames.map((unit) => inLanguage(lang, (l) => new Intl.NumberFormat(l, {
    style: 'unit', unit, unitDisplay: rtl ? 'long' : 'short', maximumFractionDigits: 1,
  }))));

  const num = (n) => numbers().format(n);

  // Steps of 1024; one decimal below ten of a unit, whole numbers from there.
  function bytes(n) {
    let i = 0;
    let v = Math.max(0, Number(n) || 0);
    while (v >= 1024 && i < unitNames.length - 1) {
      v /= 1024;
      i++;
    }
    const shown = i === 0 || v >= 10 ? Math.round(v) : Math.round(v * 10) / 10;
    return byteUnits()[i].format(shown);
  }

  // A date the service sent as text; one that does not read as a date shows as nothing.
  function date(text) {
    const d = new Date(text);
    return isNaN(d.getTime()) ? '' : dates().format(d);
  }

  // A moment to the second, in the zone of this PC.
  function time(text) {
    const d = new Date(text);
    return isNaN(d.getTime()) ? '' : times().format(d);
  }

  return { num, bytes, date, time };
}
