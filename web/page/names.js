// How the page names an account, its workspace and the place in Orvane where shared folders show.
import { rtl, t } from './boot.js';
import { Named } from './words.js';

export function who(link) {
  return link.accountName || link.email || t('account.fallback');
}

// The account as a sentence names it.
export function whoIn(link) {
  if (link.accountName || link.email) return who(link);
  return new Named(t('account.fallback'), t('account.fallback.inSentence'));
}

export function where(link) {
  return link.workspaceName || t('workspace.fallback');
}

export function initials(link) {
  const parts = who(link).trim().split(/\s+/).filter(Boolean).slice(0, 2);
  const letters = parts.map((p) => Array.from(p)[0] || '').join('').toUpperCase();
  return letters || 'OV';
}

// Orvane's menu names one after another, the arrow pointing the way the page reads.
export const wherePath = () =>
  [t('where.fileManager'), t('where.addDisk'), t('where.local')].join(rtl ? ' ← ' : ' → ');
