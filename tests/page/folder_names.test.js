'use strict';
// "Installs to …" names the folder the install job will make: the page and
// the launcher core read the same table of cases (tests/data).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const { useBrowser, info, game, CHANNELS, catalogOf, text } = require('./harness');

const openPage = useBrowser();
const TABLE = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'data', 'first_install_folder_names.json'), 'utf8'));
const NONE = 'This game has no usable folder name.';

describe('first-install folder names', () => {
  it('shows the folder of the shared table for every case', async () => {
    const { page, ctx, errors } = await openPage({
      replies: {
        get_info: { value: info() },
        get_catalog: catalogOf(TABLE.cases.map((c) => game(c.id, { folder: c.folder, channels: CHANNELS }))),
      },
    });
    const got = [];
    const want = [];
    for (const c of TABLE.cases) {
      await page.click(`#sbGames [data-go="${c.id.replace(/["\\]/g, '\\$&')}"]`);
      got.push(`${c.why}: ${await text(page, '#gsSub')}`);
      want.push(`${c.why}: ${c.name === null ? NONE : 'Installs to /home/p/Games/' + c.name}`);
    }
    assert.deepEqual(got, want);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});
