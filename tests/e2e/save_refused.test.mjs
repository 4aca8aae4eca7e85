// A save the studio refuses, in Debian's Chromium against the real studio: the page says so in a
// notice with the studio's own reason, in German and in English, and keeps the project unsaved.
// Screenshots of both.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPage, launchBrowser, screenshotDir, startStudio } from './studio.mjs';

const REASON = 'Datei konnte nicht geschrieben werden: No such file or directory (os error 2)';
const TEXTS = {
  de: { locale: 'de-DE', notice: `Projekt nicht gespeichert: ${REASON}`, title: 'Neues Projekt — Lumavant Studio' },
  en: { locale: 'en-US', notice: `Project not saved: ${REASON}`, title: 'Neues Projekt — Lumavant Studio' },
};

let browser;
let scratch;
before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'lumavant-save-refused-'));
});
after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe('a refused save', () => {
  for (const [language, texts] of Object.entries(TEXTS)) {
    it(`${language}: the page tells the studio's reason and the project stays unsaved`, async () => {
      // The save dialog answers a file in a folder that is not there: the studio refuses to write it.
      const chosen = join(scratch, `missing-${language}`, 'Show.lumavant');
      const answers = join(scratch, `dialogs-${language}.jsonl`);
      writeFileSync(answers, `${JSON.stringify(chosen)}\n`);
      const studio = await startStudio({ env: { LUMAVANT_TEST_DIALOGS: answers } });
      const context = await browser.newContext({ locale: texts.locale, viewport: { width: 1280, height: 720 } });
      try {
        await context.addInitScript((lang) => localStorage.setItem('lumavant-language', lang), language);
        const { page, problems } = await appPage(context, studio, 'standard-hell');
        await page.locator('.toolbar').click({ position: { x: 600, y: 10 } });
        await page.keyboard.press('Control+s');

        const notice = page.getByTestId('notice').filter({ hasText: texts.notice });
        await notice.waitFor({ timeout: 10000 });
        assert.equal(await notice.getAttribute('data-kind'), 'error');
        await page.screenshot({ path: join(screenshotDir(), `save-refused-${language}.png`) });
        assert.equal(await page.title(), texts.title);
        assert.equal(existsSync(chosen), false);
        // The refusal went to the log as well, and nothing else went wrong on the page.
        assert.deepEqual(problems.filter((problem) => !problem.includes('[project.save]')), []);
      } finally {
        await context.close();
        await studio.stop();
      }
    });
  }
});
