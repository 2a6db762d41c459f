// The confirmation dialog: one element, made on first use, that answers true or false.
import { t } from './boot.js';
import { h } from './dom.js';

let askBox = null;

export function ask(title, text, okText, danger) {
  if (!askBox) {
    askBox = h('dialog', { id: 'ask', class: 'ask', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'ask-title', 'aria-describedby': 'ask-text' },
      h('div', { class: 'ask-body' },
        h('h2', { id: 'ask-title', class: 'ask-title' }),
        h('p', { id: 'ask-text', class: 'ask-text' })),
      h('div', { class: 'ask-actions' },
        h('button', { type: 'button', class: 'btn ask-cancel' }),
        h('button', { type: 'button', class: 'btn ask-ok' })));
    document.body.append(askBox);
  }
  const box = askBox;
  const okBtn = box.querySelector('.ask-ok');
  const cancelBtn = box.querySelector('.ask-cancel');
  box.querySelector('.ask-title').textContent = title;
  box.querySelector('.ask-text').textContent = text;
  okBtn.textContent = okText;
  okBtn.className = 'btn ask-ok ' + (danger ? 'btn-danger' : 'btn-accent');
  cancelBtn.textContent = t('cancel');
  const opener = document.activeElement;

  return new Promise((resolve) => {
    let done = false;
    const finish = (yes) => {
      if (done) return;
      done = true;
      okBtn.removeEventListener('click', onOk);
      cancelBtn.removeEventListener('click', onCancel);
      box.removeEventListener('cancel', onEscape);
      box.removeEventListener('mousedown', onBackdrop);
      if (box.open) box.close();
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus({ preventScroll: true });
      resolve(yes);
    };
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    const onEscape = (e) => { e.preventDefault(); finish(false); };
    // The dialog element itself is only hit on its backdrop: the content covers the box.
    const onBackdrop = (e) => {
      if (e.target !== box) return;
      const r = box.getBoundingClientRect();
      const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
      if (!inside) finish(false);
    };
    okBtn.addEventListener('click', onOk);
    cancelBtn.addEventListener('click', onCancel);
    box.addEventListener('cancel', onEscape);
    box.addEventListener('mousedown', onBackdrop);
    box.showModal();
    okBtn.focus();
  });
}
