// Steps on nivo's live panel page in headless chromium, for the browser test and the run command.
//
// Reads one step a line on standard input as JSON, {"step": NAME, ...arguments}, carries it out and
// answers one JSON line on standard output: {"ok": true, ...results} or {"ok": false, "error": TEXT}.
// The page stays open between steps, so a caller can make traffic or read counters between them. The
// element ids are the page's own (Object<n>, ObjectWhole<n>, Name<c>, ...).
//
//   node panel_steps.mjs   (then, for example)  {"step": "open", "url": "http://127.0.0.1:PORT/?token=T"}
import readline from 'node:readline';
import { PANEL_VIEWPORT, launchChromium } from './chromium.mjs';

const POLL_MS = 200;
const DEFAULT_TIMEOUT_MS = 10000;

let browser = null;
let page = null;
let panelUrl = null;

// The object rows and item rows as the page shows them now, and the text of its notice line while shown.
function readRows() {
  const text = (id) => document.getElementById(id)?.textContent.trim() ?? '';
  const objects = [];
  for (let n = 0; document.getElementById(`Object${n}`); ++n) {
    objects.push({
      n,
      name: text(`Object${n}`),
      down: text(`ObjectDown${n}`),
      up: text(`ObjectUp${n}`),
      title: document.getElementById(`ObjectWhole${n}`)?.title ?? '',
    });
  }
  const items = [];
  for (let c = 0; document.getElementById(`Name${c}`); ++c) {
    items.push({ c, name: text(`Name${c}`), down: text(`Down${c}`), up: text(`Up${c}`) });
  }
  const notice = document.getElementById('nivo-notice');
  // The panel window's move and close buttons, which a browser page must not show.
  const windowControls = [...document.querySelectorAll('img[onmousedown], img[onclick*="Close"]')]
    .filter((control) => control.checkVisibility()).length;
  return {
    objects,
    items,
    windowControls,
    notice: notice?.checkVisibility() ? notice.textContent.trim() : '',
    background: getComputedStyle(document.body).backgroundColor,
  };
}

const rows = () => page.evaluate(readRows);

// Polls the page until `test` returns a truthy value, which it returns; fails after the timeout with
// what the page showed last.
async function waitFor(what, test, timeoutMs = DEFAULT_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last = null;
  while (Date.now() < deadline) {
    last = await rows();
    const found = test(last);
    if (found) return found;
    await page.waitForTimeout(POLL_MS);
  }
  throw new Error(`timed out waiting for ${what}; the page showed ${JSON.stringify(last)}`);
}

// An adapter is named by its connection name, which the page may follow with its address.
const adapterIn = (shown, adapter) =>
  shown.objects.find((o) => o.name === adapter || o.name.startsWith(`${adapter} `));
const itemIn = (shown, item) => shown.items.find((i) => i.name === item);

async function clickAndLoad(locator) {
  await Promise.all([page.waitForEvent('load'), locator.click()]);
}

async function showPanel() {
  await page.goto(panelUrl);
  await waitFor('the panel table', (shown) => shown.objects.length > 0);
}

async function openConfiguration() {
  if (!new URL(page.url()).pathname.startsWith('/config')) {
    await showPanel();
    await clickAndLoad(page.locator('a[href^="/config"]'));
  }
  await page.locator('#save').waitFor();
}

const hiddenNames = () => page.locator('#hidden li .name').allTextContents();

function tokenOf(url) {
  return new URL(url).searchParams.get('token');
}

const steps = {
  async open({ url }) {
    panelUrl = url;
    if (!browser) {
      browser = await launchChromium();
      page = browser.context.pages()[0] ?? (await browser.context.newPage());
    }
    // The page's event stream is open (and so gets notices) once its answer has come.
    const stream = page.waitForResponse((r) => new URL(r.url()).pathname === '/events',
      { timeout: DEFAULT_TIMEOUT_MS });
    const response = await page.goto(url);
    if (!response.ok()) throw new Error(`the page answered ${response.status()}`);
    await stream;
    return waitFor('the panel table', (shown) => shown.objects.length > 0 && shown);
  },

  async rows() {
    return rows();
  },

  // Waits until the adapter's row shows a download and an upload rate.
  async adapterRates({ adapter, timeoutMs }) {
    const row = await waitFor(`rates on ${adapter}`, (shown) => {
      const found = adapterIn(shown, adapter);
      return found && found.down !== '' && found.up !== '' && found;
    }, timeoutMs);
    return { row };
  },

  // A click on the adapter's header; waits until the page shows it expanded.
  async expand({ adapter }) {
    const before = adapterIn(await rows(), adapter);
    if (!before) throw new Error(`no adapter ${adapter} in the page`);
    await page.click(`#ObjectWhole${before.n}`);
    const row = await waitFor(`${adapter} expanded`, (shown) => {
      const found = adapterIn(shown, adapter);
      return found && found.title === 'Click to collapse' && found;
    });
    return { row };
  },

  // A click on the header of an adapter nivo cannot capture: waits for the page's notice line, and
  // answers its text, the messages of any dialog the page opened meanwhile and the adapter's row after.
  async expandRefused({ adapter }) {
    const before = adapterIn(await rows(), adapter);
    if (!before) throw new Error(`no adapter ${adapter} in the page`);
    const dialogs = [];
    const onDialog = (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    };
    page.on('dialog', onDialog);
    try {
      await page.click(`#ObjectWhole${before.n}`);
      const shown = await waitFor('a notice', (s) => s.notice !== '' && s);
      await page.waitForTimeout(POLL_MS); // a dialog opened with the notice has been reported too
      return { notice: shown.notice, dialogs, row: adapterIn(await rows(), adapter) ?? null };
    } finally {
      page.off('dialog', onDialog);
    }
  },

  // Waits until every named item has a row; with no names, until there is any item row.
  async items({ names = [], timeoutMs }) {
    const shown = await waitFor(names.length ? `items ${names.join(', ')}` : 'an item',
      (s) => s.items.length > 0 && names.every((name) => itemIn(s, name)) && s, timeoutMs);
    return { items: shown.items };
  },

  // A double click on the item's row and the answer to the question: with Yes waits until the row is
  // gone, with No checks that it is still there after the next refreshes.
  async hide({ item, accept = true }) {
    const row = itemIn(await rows(), item);
    if (!row) throw new Error(`no item ${item} in the page`);
    const asked = new Promise((resolve) => {
      page.once('dialog', async (dialog) => {
        const question = dialog.message();
        await (accept ? dialog.accept() : dialog.dismiss());
        resolve(question);
      });
    });
    await page.dblclick(`#Name${row.c}`);
    const question = await asked;
    if (accept) {
      await waitFor(`${item} hidden after the question ${JSON.stringify(question)}`,
        (shown) => !itemIn(shown, item) && shown);
    } else {
      await page.waitForTimeout(2000);
      if (!itemIn(await rows(), item)) throw new Error(`${item} went although the answer was No`);
    }
    return { question };
  },

  // The configuration page through the panel's link; the names it lists as hidden.
  async configHidden() {
    await openConfiguration();
    return { hidden: await hiddenNames() };
  },

  // Delete of the item on the configuration page; back on the panel, waits until the item's row is back.
  async unhide({ item }) {
    await openConfiguration();
    const entry = page.locator('#hidden li').filter({ has: page.locator('.name', { hasText: item }) });
    await clickAndLoad(entry.locator('button'));
    const hidden = await hiddenNames();
    if (hidden.includes(item)) throw new Error(`${item} is still listed as hidden: ${hidden}`);
    await showPanel();
    await waitFor(`${item} shown again`, (shown) => itemIn(shown, item));
    return { hidden };
  },

  // Sets or clears the alternative style on the configuration page; back on the panel, waits until the
  // page's background follows.
  async style({ alternative }) {
    await openConfiguration();
    await page.locator('input[name="alternative"]').setChecked(alternative);
    await clickAndLoad(page.locator('#save'));
    await showPanel();
    const background = alternative ? 'rgb(0, 24, 89)' : 'rgb(255, 255, 255)';
    return waitFor(`background ${background}`, (shown) => shown.background === background && shown);
  },

  async metrics() {
    const url = new URL('/metrics', panelUrl);
    const response = await fetch(url, { headers: { Authorization: `Bearer ${tokenOf(panelUrl)}` } });
    if (!response.ok) throw new Error(`/metrics answered ${response.status}`);
    return { text: await response.text() };
  },

  // The panel as it looks now: the table "Main" and the page's bottom border.
  async screenshot({ path }) {
    const box = await page.locator('#Main').boundingBox();
    const clip = { x: 0, y: 0, width: Math.ceil(box.width), height: Math.ceil(box.height) + 1 };
    await page.screenshot({ path, clip });
    return { path };
  },

  // The history page through the panel's link, by hour, day or month, at the given window width; a
  // screenshot of the whole page, and what it shows: the adapters with bars and the bytes of their bars
  // ([down, up] by adapter), the top items, the problem.
  async history({ by = 'day', width = 380, path }) {
    await showPanel();
    await clickAndLoad(page.locator('a[href^="/history"]'));
    if (by !== 'day') await clickAndLoad(page.locator(`#levels a[href$="by=${by}"]`));
    await page.setViewportSize({ width, height: 700 });
    await page.locator('#adapters canvas, #adapters:has-text("没有数据")').first().waitFor();
    await page.waitForTimeout(300); // the bars are drawn after a resize
    if (path) await page.screenshot({ path, fullPage: true });
    const shown = await page.evaluate(() => ({
      adapters: [...document.querySelectorAll('#adapters canvas')].map((c) => c.dataset.adapter),
      totals: Object.fromEntries(JSON.parse(document.getElementById('history-data').textContent).adapters.map(
        (a) => [a.name, a.bars.reduce(([down, up], [d, u]) => [down + d, up + u], [0, 0])])),
      top: [...document.querySelectorAll('#top tr')].slice(1).map((r) => [...r.cells].map((c) => c.textContent)),
      problem: document.getElementById('problem')?.textContent ?? '',
    }));
    await page.setViewportSize(PANEL_VIEWPORT);
    return shown;
  },

  async wait({ ms }) {
    await page.waitForTimeout(ms);
    return {};
  },

  async quit() {
    if (browser) await browser.close();
    browser = null;
    return {};
  },
};

async function main() {
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let answer;
    try {
      const { step, ...args } = JSON.parse(line);
      if (!Object.hasOwn(steps, step)) throw new Error(`unknown step ${step}`);
      answer = { ok: true, ...(await steps[step](args)) };
    } catch (error) {
      answer = { ok: false, error: String(error?.message ?? error) };
    }
    process.stdout.write(`${JSON.stringify(answer)}\n`);
  }
  if (browser) await browser.close();
}

main();
