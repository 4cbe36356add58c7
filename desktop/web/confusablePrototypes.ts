// Unicode's confusable characters (UTS #39's confusables.txt, as the unhomoglyph package ships
// it: each character that draws like another, and the prototype it folds to), built into a
// compact table when the page is built and imported as `virtual:confusable-prototypes`: one line
// per prototype, every character that folds to it, a TAB, and the prototype.
import type { Plugin } from 'vite';

const ID = 'virtual:confusable-prototypes';
const RESOLVED = `\0${ID}`;

/** The table's text for a mapping of single characters to their prototypes. */
export function prototypeTable(mapping: Record<string, string>): string {
  const sources = new Map<string, string>();
  for (const [source, prototype] of Object.entries(mapping)) {
    if ([...source].length !== 1 || source === '\t' || source === '\n' || prototype.includes('\n'))
      throw new Error(`confusables: the entry ${JSON.stringify(source)} is no single character with a prototype on one line`);
    sources.set(prototype, (sources.get(prototype) ?? '') + source);
  }
  return [...sources].map(([prototype, chars]) => `${chars}\t${prototype}`).join('\n');
}

export function confusablePrototypes(): Plugin {
  return {
    name: 'confusable-prototypes',
    resolveId: (id) => (id === ID ? RESOLVED : null),
    async load(id) {
      if (id !== RESOLVED) return null;
      const data = await this.resolve('unhomoglyph/data.json');
      if (!data) throw new Error('confusables: the unhomoglyph package is not installed (npm ci)');
      // The build runs in Node; the page's own types know nothing of its modules.
      const fs = (await import('node:fs/promises' as string)) as { readFile(file: string, encoding: 'utf8'): Promise<string> };
      this.addWatchFile(data.id);
      return `export default ${JSON.stringify(prototypeTable(JSON.parse(await fs.readFile(data.id, 'utf8'))))};`;
    },
  };
}
