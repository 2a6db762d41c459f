// The owner's settings page. Everything shown comes from the boot record's word list and from the
// admin API on this same origin; nothing here is sent anywhere else. This entry decides which
// regions a redraw covers and wires the page's fixed controls; each view draws its own region.
import { drawAccount } from './account_screen.js';
import { refreshActivity } from './activity.js';
import { askSizes, drawList } from './account_list.js';
import { getState } from './api.js';
import { drawCodeCard, wireCodeCard } from './code_card.js';
import { keepFocus } from './dom.js';
import { drawBrowser, wireBrowser } from './folder_browser.js';
import { drawBanner, drawHead, drawNotices, drawPause, wireHeader } from './header.js';
import { wireLanguages } from './language_list.js';
import { drawStart, wireStart } from './start_card.js';
import { drawWith, load, openLink, prefetch, state } from './state.js';
import { fail } from './toast.js';

prefetch();

function draw() {
  const service = state.service;
  if (!service) return;
  drawBanner();
  // An account unlinked elsewhere closes its screen.
  if (state.view && !service.links.some((l) => l.id === state.view)) state.view = '';
  const link = openLink();

  drawHead(link);
  drawPause();
  keepFocus(() => (link ? drawAccount(link) : drawList()));
  drawNotices();
  drawCodeCard(link);
  drawBrowser(link);
  drawStart(link);
  if (!link) askSizes();
}

drawWith(draw);
wireLanguages();
wireHeader();
wireCodeCard();
wireBrowser();
wireStart();

// The connection is polled between loads; the rest changes only through this page or a link.
setInterval(async () => {
  try {
    const now = await getState();
    if (state.service) {
      state.service.online = now.online;
      state.service.connection = now.connection;
    }
    drawBanner();
    const link = openLink();
    if (link) refreshActivity(link, true);
  } catch (e) { /* a missed poll changes nothing */ }
}, 15000);

window.addEventListener('online', () => {
  drawBanner();
  load().catch(fail);
});
window.addEventListener('offline', drawBanner);

load().catch(fail);
