// The card with the switch that starts the helper when the owner signs in. An unknown setting
// leaves the switch disabled.
import { call } from './api.js';
import { t } from './boot.js';
import { $ } from './dom.js';
import { load, state } from './state.js';
import { fail, toast } from './toast.js';

export function drawStart(link) {
  $('start-card').hidden = !!link;
  const sw = $('autostart');
  const autostart = state.service.autostart;
  sw.disabled = autostart === null || autostart === undefined;
  sw.checked = autostart === true;
}

export function wireStart() {
  $('autostart').addEventListener('change', async (e) => {
    const sw = e.currentTarget;
    const enabled = sw.checked;
    sw.disabled = true;
    try {
      const answer = await call('POST', '/admin/autostart', { enabled });
      if (state.service) state.service.autostart = typeof answer.autostart === 'boolean' ? answer.autostart : enabled;
      sw.disabled = false;
      toast(t(enabled ? 'autostart.on' : 'autostart.off'));
    } catch (err) {
      fail(err);
      sw.disabled = false;
      load().catch(() => {});
    }
  });
}
