// Debian's chromium under playwright-core: headless, with a fresh profile that is removed on close, and
// with every background service off so that the browser itself makes no traffic beyond the page's.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const FLAGS = [
  '--headless',
  '--no-sandbox', // the tests run as root, where chromium's sandbox refuses to start
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The panel is 358 pixels wide; the viewport leaves room for an expanded adapter's items.
export const PANEL_VIEWPORT = { width: 380, height: 560 };

export async function launchChromium() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'nivo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: PANEL_VIEWPORT,
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}
