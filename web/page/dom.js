// Small helpers for building and redrawing the page's areas.

export const $ = (id) => document.getElementById(id);

// Builds elements from data without ever parsing text as markup.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const [name, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'class') el.className = value;
      else if (name === 'text') el.textContent = value;
      else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
      else el.setAttribute(name, value === true ? '' : value);
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

const ICONS = {
  drive: '<path d="M3 12.5h14M3 12.5l2-7.25h10l2 7.25v3a1.25 1.25 0 0 1-1.25 1.25H4.25A1.25 1.25 0 0 1 3 15.5z"/><circle cx="14" cy="14.6" r=".9" class="fill"/>',
  folder: '<path d="M2.75 5.5c0-.97.78-1.75 1.75-1.75h3.3l1.7 1.75h6c.97 0 1.75.78 1.75 1.75v7.25c0 .97-.78 1.75-1.75 1.75H4.5c-.97 0-1.75-.78-1.75-1.75z"/>',
  copy: '<rect x="7" y="7" width="9.5" height="9.5" rx="1.75"/><path d="M13 7V5.25c0-.97-.78-1.75-1.75-1.75h-6c-.97 0-1.75.78-1.75 1.75v6c0 .97.78 1.75 1.75 1.75H7"/>',
  check: '<path d="M4 10.5l4 4 8-9"/>',
  refresh: '<path d="M16.25 10a6.25 6.25 0 1 1-1.83-4.42M16.5 3.5v3.25h-3.25"/>',
  warn: '<path d="M10 3.25 2.5 16.25h15z"/><path d="M10 8.25v3.5"/><circle cx="10" cy="13.9" r=".9" class="fill"/>',
};

export function icon(name) {
  const span = document.createElement('span');
  span.className = 'ico-wrap';
  span.setAttribute('aria-hidden', 'true');
  // Fixed markup from the table above, never data.
  span.innerHTML = '<svg class="ico" viewBox="0 0 20 20" focusable="false">' + ICONS[name] + '</svg>';
  return span.firstChild;
}

// Redraws replace whole areas; keep the keyboard where it was.
export function keepFocus(redraw) {
  const active = document.activeElement;
  const key = active && active.dataset ? active.dataset.key : '';
  redraw();
  if (key && (!document.activeElement || document.activeElement === document.body)) {
    const again = document.querySelector('[data-key="' + CSS.escape(key) + '"]');
    if (again) again.focus({ preventScroll: true });
  }
}

const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)');

export function smooth() {
  return reducedMotion && reducedMotion.matches ? 'auto' : 'smooth';
}
