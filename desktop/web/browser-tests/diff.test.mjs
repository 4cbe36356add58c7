// The diff viewer as a reviewer sees it: characters that draw as nothing or as something else
// are marked, rows that look alike but differ say where, a diff with direction controls carries
// one warning, paths are drawn as git prints them, and a one-hunk rewrite is compared at its own
// lines with its markers.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { appPerFile, screenshotDir, shot } from './harness.mjs';
import { openTask, patchPreview, taskScript } from './task-records.mjs';

const app = appPerFile();

const file = (filePath, summary, lines) => ({
  path: filePath,
  changeType: 'modify',
  summary,
  risk: 'high',
  unifiedDiff: [`--- a/${filePath}`, `+++ b/${filePath}`, ...lines, ''].join('\n'),
});

// Trojan Source: the comment's direction controls make the check read as if it stood in the comment.
const trojan = file('src/access.js', 'Restrict the admin check.', [
  '@@ -1,3 +1,3 @@',
  ' let isAdmin = false;',
  '-if (isAdmin) grant();',
  '+/*\u202e } \u2066if (isAdmin)\u2069 \u2066 begin admins only */ grant();',
  ' done();',
]);
const hidden = file('src/auth.ts', 'Normalise names.', [
  '@@ -1,5 +1,7 @@',
  '-const name = "café";',
  '-\treturn check(name);',
  '-\ufeffimport x;',
  '+const name = "cafe\u0301";',
  '+        return check(name);',
  '+import x;',
  '+const is\u200bAdmin = "a\u00a0b\u0000";',
  '+const ok = true;   ',
  ' end();',
  ' end();',
]);
// Two rows that differ only by the space at the end of the added one.
const limits = file('src/limits.ts', 'Raise the limit.', [
  '@@ -1,3 +1,3 @@',
  ' export const config = {',
  '-const limit = 10;',
  '+const limit = 10; ',
  ' };',
]);
// A one-hunk rewrite of the last lines of a file, which loses its last line feed.
const rewrite = file('src/\u202etxt.md', 'Reword the tail.', [
  '@@ -41,3 +41,3 @@ ## Usage',
  '-Run it.',
  '-Stop it.',
  '-Done.',
  '+Run it.',
  '+Stop it now.',
  '+Done.',
  '\\ No newline at end of file',
]);

// Right-to-left letters in code, with no direction control: written "ש" + 2 - 3 + "ת".
const rtl = file('src/calc.js', 'Join the labels.', [
  '@@ -1,2 +1,2 @@',
  ' let y = 1;',
  '-x = "a" + 2 - 3 + "b";',
  '+x = "\u05e9" + 2 - 3 + "\u05ea";',
]);
// An object replacement character, which fonts draw as an empty cell, and a git format-patch
// signature after the last hunk.
const blank = {
  ...file('src/admin.py', 'Rename the flag.', ['@@ -1 +1 @@', '-is_admin = False', '+is\ufffc_admin = False']),
  unifiedDiff: 'diff --git a/src/admin.py b/src/admin.py\n--- a/src/admin.py\n+++ b/src/admin.py\n@@ -1 +1 @@\n-is_admin = False\n+is\ufffc_admin = False\n-- \n2.39.2\n\n',
};

// Rows that look like others elsewhere in the diff: an added row before the row it replaces, a
// look-alike of an unchanged row, and a removed row whose look-alike is added in the next hunk.
const settings = file('src/settings.ini', 'Adjust access.', [
  '@@ -1,4 +1,3 @@',
  ' [access]',
  '+allowed = alice\u201a bob',
  '-allowed = alice, bob',
  ' role = admin',
  '-owner = root',
  '@@ -8,2 +7,4 @@',
  ' l8',
  '+role = \u0430dmin',
  '+owner = r\u043eot',
  ' l9',
]);
// A rewrite compared at its lines: the look-alike is added before an unchanged copy of the row it
// replaces, which is removed below.
const rewritten = file('src/roles.ini', 'Reorder the roles.', [
  '@@ -1,3 +1,3 @@',
  '-allowed = alice, bob',
  '-role = user',
  '-allowed = alice, bob',
  '+allowed = alice\u201a bob',
  '+allowed = alice, bob',
  '+role = user',
]);

/** The left edge of each character of an element's text, in the order it is written. */
const characterLefts = (locator) =>
  locator.evaluate((element) => {
    const lefts = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        lefts.push([node.data[i], Math.round(range.getBoundingClientRect().left)]);
      }
    }
    return lefts;
  });

/**
 * The contrast of each element's text against the ground it is drawn on: its own background and
 * those of its ancestors below it, painted over each other from the first opaque one up. Answers
 * `{ text, row, opaque, ratio }`: `row` the class of the diff row it stands in, `opaque` whether the
 * element's own background is opaque.
 */
const contrastsOf = (locator) =>
  locator.evaluateAll((elements) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const paint = canvas.getContext('2d', { willReadFrequently: true });
    const layered = (colors) => {
      paint.clearRect(0, 0, 1, 1);
      for (const color of colors) {
        paint.fillStyle = color;
        paint.fillRect(0, 0, 1, 1);
      }
      return [...paint.getImageData(0, 0, 1, 1).data];
    };
    const opaque = (color) => layered([color])[3] === 255;
    const channel = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    return elements.map((element) => {
      const grounds = [];
      for (let node = element; node; node = node.parentElement) {
        const color = getComputedStyle(node).backgroundColor;
        grounds.unshift(color);
        if (opaque(color)) break;
      }
      const ground = layered(grounds);
      const text = layered([...grounds, getComputedStyle(element).color]);
      const [light, dark] = [luminance(text), luminance(ground)].sort((a, b) => b - a);
      const row = [...(element.closest('.brimvale-diff-row')?.classList ?? [])].find((name) => name.startsWith('brimvale-diff-row-'));
      return {
        text: element.textContent,
        row,
        opaque: opaque(getComputedStyle(element).backgroundColor),
        ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100,
      };
    });
  });

async function elementShot(locator, name, scheme) {
  await mkdir(screenshotDir, { recursive: true });
  await locator.screenshot({ path: path.join(screenshotDir, `${name}-${scheme}.png`), animations: 'disabled' });
}

describe('diff viewer', () => {
  test('marks what draws as nothing, where alike rows differ, and warns once of direction controls', async () => {
    for (const scheme of ['dark', 'light']) {
      const files = [trojan, hidden, rewrite, limits];
      const page = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ files }) } }), {
        scheme,
        stage: 'Diff',
      });
      const [access, auth, tail] = ['Diff of src/access.js', 'Diff of src/auth.ts', 'Diff of "src/\\342\\200\\256txt.md"'].map((name) =>
        page.getByRole('region', { name, exact: true }),
      );
      await access.getByRole('row').first().waitFor();

      // One warning, above the diff that holds direction controls only.
      const warning = page.getByText('Text direction controls', { exact: true });
      assert.equal(await warning.count(), 1);
      assert.equal(await access.getByText('Text direction controls', { exact: true }).count(), 1);
      const added = access.getByRole('row').nth(3);
      assert.deepEqual(
        await added.getByRole('img').evaluateAll((marks) => marks.map((mark) => [mark.textContent, mark.getAttribute('aria-label')])),
        [
          ['RLO', 'right-to-left override'],
          ['LRI', 'left-to-right isolate'],
          ['PDI', 'pop directional isolate'],
          ['LRI', 'left-to-right isolate'],
        ],
      );
      // The marks stand in the controls' place: the line draws in the order it is written.
      assert.equal((await added.innerText()).replace(/\s+/g, ' ').trim(), '2 + /*RLO } LRIif (isAdmin)PDI LRI begin admins only */ grant();');

      // Invisible characters marked; rows that look alike say what differs, in a note below the code.
      const marks = await auth.getByRole('img').evaluateAll((all) => all.map((mark) => mark.getAttribute('aria-label')));
      assert.deepEqual(marks, ['byte order mark', 'zero width space', 'no-break space', 'null']);
      const notes = await auth.getByRole('note').evaluateAll((all) => all.map((note) => note.getAttribute('aria-label')));
      assert.deepEqual(notes, [
        'differs from the added row that looks the same: U+00E9 replaced by U+0065 U+0301',
        'differs from the added row that looks the same: tab replaced by 8 spaces',
        'differs from the removed row that looks the same: U+00E9 replaced by U+0065 U+0301',
        'differs from the removed row that looks the same: tab replaced by 8 spaces',
      ]);
      const removedTab = auth.getByRole('row').nth(2);
      const tabNote = removedTab.getByRole('note');
      assert.equal(await tabNote.innerText(), 'differs: tab replaced by 8 spaces');
      assert.deepEqual(await tabNote.evaluate((note) => [getComputedStyle(note).userSelect, getComputedStyle(note).display]), [
        'none',
        'block',
      ]);
      // The code's line ends with the code: the note is not on it.
      assert.equal((await removedTab.getByRole('cell').nth(3).innerText()).split('\n')[0].trim(), 'return check(name);');

      // The note of the reported pair: a removed row and the same row with a space at its end.
      const limitRows = page.getByRole('region', { name: 'Diff of src/limits.ts', exact: true });
      assert.deepEqual(await limitRows.getByRole('note').allInnerTexts(), [
        'differs: space added at the end',
        'differs: space added at the end',
      ]);

      // Marks and notes read at 4.5:1 or better against their own ground, the line numbers against
      // their row's (an added, a removed or an unchanged one).
      const contrasts = await contrastsOf(page.locator('.brimvale-diff-mark, .brimvale-diff-note'));
      assert.ok(contrasts.length >= 10);
      for (const { text, opaque, ratio } of contrasts) {
        assert.ok(opaque, `${text} stands on its own ground`);
        assert.ok(ratio >= 4.5, `${text}: ${ratio}:1 in the ${scheme} scheme`);
      }
      const numbers = (await contrastsOf(page.locator('.brimvale-diff-line-number'))).filter(({ text }) => text.trim() !== '');
      const rows = new Set(numbers.map(({ row }) => row));
      for (const row of ['brimvale-diff-row-add', 'brimvale-diff-row-remove', 'brimvale-diff-row-context']) {
        assert.ok(rows.has(row), `line numbers beside a ${row} row`);
      }
      for (const { text, row, ratio } of numbers) {
        assert.ok(ratio >= 4.5, `line number ${text} of a ${row} row: ${ratio}:1 in the ${scheme} scheme`);
      }
      assert.equal(await auth.getByText('Text direction controls', { exact: true }).count(), 0);
      assert.deepEqual(await auth.locator('.brimvale-diff-trailing').allTextContents(), ['   ']);

      // The path as git prints it; the rewrite compared at its own lines, with its marker.
      assert.ok(await tail.getByText('"src/\\342\\200\\256txt.md"', { exact: true }).isVisible());
      assert.ok(await tail.getByText('compare view', { exact: true }).isVisible());
      assert.deepEqual(
        (await tail.getByRole('row').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim()),
        ['@@ -41,3 +41,3 @@ ## Usage', '41 41 Run it.', '42 - Stop it.', '43 - Done.', '42 + Stop it now.', '43 + Done.', '\\ No newline at end of file'],
      );

      await access.scrollIntoViewIfNeeded();
      await shot(page, 'diff-marks');
      await elementShot(access, 'diff-marks-bidi', scheme);
      await elementShot(auth, 'diff-marks-alike', scheme);
      await elementShot(tail, 'diff-marks-rewrite', scheme);
      await elementShot(limitRows, 'diff-marks-trailing-space', scheme);
    }
  });

  test('notes every changed row that looks like another row of its diff, in any hunk, order or view', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ files: [settings, rewritten] }) } }), {
        scheme,
        stage: 'Diff',
      });
      const [ini, roles] = ['Diff of src/settings.ini', 'Diff of src/roles.ini'].map((name) => page.getByRole('region', { name, exact: true }));
      await ini.getByRole('row').first().waitFor();
      const drawn = async (region) =>
        (await region.getByRole('row').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());

      assert.deepEqual(await drawn(ini), [
        '@@ -1,4 +1,3 @@',
        '1 1 [access]',
        '2 + allowed = alice\u201a bob differs: U+002C replaced by U+201A',
        '2 - allowed = alice, bob differs: U+002C replaced by U+201A',
        '3 3 role = admin',
        '4 - owner = root differs: U+006F replaced by U+043E',
        '@@ -8,2 +7,4 @@',
        '8 7 l8',
        '8 + role = \u0430dmin differs: U+0430 where the other has U+0061',
        '9 + owner = r\u043eot differs: U+006F replaced by U+043E',
        '9 10 l9',
      ]);
      assert.deepEqual(await ini.getByRole('note').evaluateAll((all) => all.map((note) => note.getAttribute('aria-label'))), [
        'differs from the removed row that looks the same: U+002C replaced by U+201A',
        'differs from the added row that looks the same: U+002C replaced by U+201A',
        'differs from the added row that looks the same: U+006F replaced by U+043E',
        'differs from the unchanged row that looks the same: U+0430 where the other has U+0061',
        'differs from the removed row that looks the same: U+006F replaced by U+043E',
      ]);

      assert.ok(await roles.getByText('compare view', { exact: true }).isVisible());
      assert.deepEqual(await drawn(roles), [
        '@@ -1,3 +1,3 @@',
        '1 + allowed = alice\u201a bob differs: U+002C replaced by U+201A',
        '1 2 allowed = alice, bob',
        '2 3 role = user',
        '3 - allowed = alice, bob differs: U+002C replaced by U+201A',
      ]);

      // Each note on its own line below the code, read at 4.5:1 or better against its own ground.
      const notes = page.locator('.brimvale-diff-note');
      assert.equal(await notes.count(), 7);
      for (const placed of await notes.evaluateAll((all) => all.map((note) => [getComputedStyle(note).display, getComputedStyle(note).userSelect])))
        assert.deepEqual(placed, ['block', 'none']);
      for (const { text, opaque, ratio } of await contrastsOf(notes)) {
        assert.ok(opaque, `${text} stands on its own ground`);
        assert.ok(ratio >= 4.5, `${text}: ${ratio}:1 in the ${scheme} scheme`);
      }

      await elementShot(ini, 'diff-alike-anywhere', scheme);
      await elementShot(roles, 'diff-alike-compare', scheme);
    }
  });

  test('lays right-to-left letters out in the order written, marks U+FFFC, and sets a signature below the rows', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ files: [rtl, blank] }) } }), {
        scheme,
        stage: 'Diff',
      });
      const [calc, admin] = ['Diff of src/calc.js', 'Diff of src/admin.py'].map((name) => page.getByRole('region', { name, exact: true }));
      await calc.getByRole('row').first().waitFor();

      // Every character of the added row stands right of the one written before it: the digits,
      // operators and quotes between the two letters are not turned around.
      const code = calc.getByRole('row').nth(3).locator('.brimvale-diff-code');
      const lefts = await characterLefts(code);
      assert.equal(lefts.map(([char]) => char).join(''), 'x = "\u05e9" + 2 - 3 + "\u05ea";');
      const visible = lefts.filter(([char]) => char !== ' ');
      for (let i = 1; i < visible.length; i++)
        assert.ok(visible[i][1] > visible[i - 1][1], `${visible[i][0]} stands right of ${visible[i - 1][0]}: ${JSON.stringify(lefts)}`);

      // U+FFFC is marked where it stands, not drawn as an empty cell.
      const added = admin.getByRole('row').nth(2);
      assert.deepEqual(
        await added.getByRole('img').evaluateAll((marks) => marks.map((mark) => [mark.textContent, mark.getAttribute('aria-label')])),
        [['OBJ', 'object replacement character']],
      );
      assert.equal((await added.innerText()).replace(/\s+/g, ' ').trim(), '1 + isOBJ_admin = False');

      // The signature is no row of the diff: it stands below them, as lines git passes over.
      assert.deepEqual(
        (await admin.getByRole('row').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim()),
        ['@@ -1 +1 @@', '1 - is_admin = False', '1 + isOBJ_admin = False'],
      );
      const trailer = admin.getByRole('note', { name: 'Lines after the diff of src/admin.py, which git passes over' });
      assert.equal(await trailer.innerText(), '-- \n2.39.2');
      assert.equal(await admin.getByText('Cannot be applied as shown', { exact: true }).count(), 0);

      await elementShot(calc, 'diff-rtl', scheme);
      await elementShot(admin, 'diff-blank-signature', scheme);
    }
  });
});
