import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import * as schemas from './schemas';

// The page describes the native records twice: a zod schema for the answers it checks, and a
// TypeScript type for those it reads as they come. Both must name only keys that the native
// record has, with values of the native kind. The native side lists its records from the codec:
// `brimvale-invoke --records`, one line per record,
// {"record": NAME, "fields": [{"key": KEY, "presence": ..., "type": TYPE}, ...]}, where TYPE is
// "string", "bool", an integer's name, "f64", "json", {"optional": TYPE}, {"array": TYPE},
// {"enum": [NAME, ...]} or {"record": NAME}. A key whose presence is "omittable" is left out of
// the answer when it has no value, so the page must take it as optional.

type NativeType = string | { optional: NativeType } | { array: NativeType } | { enum: string[] } | { record: string };
type NativeRecord = { record: string; fields: { key: string; presence: string; type: NativeType }[] };

/** Schemas and types whose name is not the native record's. */
const nativeName: Record<string, string> = {
  BranchQueueAnswer: 'GitBranchQueueResult',
  ChangeSummaryAnswer: 'ActiveTaskChangeSummary',
};

const repoRoot = new URL('../../../../', import.meta.url);
const srcRoot = new URL('../', import.meta.url).pathname;

/** The native records, or null when the harness is not built (and CI did not name it). */
function nativeRecords(): Map<string, NativeRecord> | null {
  const named = process.env.BRIMVALE_INVOKE;
  const invoke = named ?? new URL('build/bin/brimvale-invoke', repoRoot).pathname;
  if (named == null && !existsSync(invoke)) return null;
  const lines = execFileSync(invoke, ['--records'], { encoding: 'utf8' });
  const records = new Map<string, NativeRecord>();
  for (const line of lines.split('\n').filter((text) => text.trim() !== '')) {
    const record = JSON.parse(line) as NativeRecord;
    records.set(record.record, record);
  }
  return records;
}

// ---- zod ------------------------------------------------------------------------------------

type ZodLike = { _zod: { def: Record<string, unknown> & { type: string } } };
const defOf = (schema: unknown) => (schema as ZodLike)._zod.def;

/** The schema without its nullable, optional, default and read-only wrappers. */
function unwrapZod(schema: unknown): ZodLike {
  let current = schema as ZodLike;
  for (;;) {
    const def = defOf(current);
    if (['nullable', 'optional', 'default', 'prefault', 'readonly', 'catch'].includes(def.type)) {
      current = def.innerType as ZodLike;
    } else if (def.type === 'pipe') {
      current = def.in as ZodLike;
    } else {
      return current;
    }
  }
}

const isObjectNative = (type: NativeType): type is Exclude<NativeType, string> => typeof type === 'object';

function unwrapNative(type: NativeType): NativeType {
  return isObjectNative(type) && 'optional' in type ? unwrapNative(type.optional) : type;
}

const omitted = (at: string, name: string, key: string) =>
  `${at}.${key}: the native ${name} leaves ${key} out when it has no value, the page requires it`;

const numberNames = new Set(['i8', 'i16', 'i32', 'i64', 'u8', 'u16', 'u32', 'u64', 'usize', 'f64']);

/** Every place where the schema names a key or a kind that the native type does not have. */
function zodMismatches(
  schema: unknown,
  native: NativeType,
  records: Map<string, NativeRecord>,
  at: string,
): string[] {
  const def = defOf(unwrapZod(schema));
  const type = unwrapNative(native);
  if (type === 'json') return [];
  const kind = typeof type === 'string' ? type : Object.keys(type)[0];
  const mismatch = [`${at}: the schema reads ${def.type}, the native record writes ${JSON.stringify(type)}`];
  switch (def.type) {
    case 'object': {
      if (!isObjectNative(type) || !('record' in type)) return mismatch;
      return recordMismatches(def.shape as Record<string, unknown>, type.record, records, at);
    }
    case 'array':
      return isObjectNative(type) && 'array' in type
        ? zodMismatches(def.element, type.array, records, `${at}[]`)
        : mismatch;
    case 'string':
      return kind === 'string' ? [] : mismatch;
    case 'number':
      return numberNames.has(kind) ? [] : mismatch;
    case 'boolean':
      return kind === 'bool' ? [] : mismatch;
    case 'enum': {
      const values = Object.values(def.entries as Record<string, string>);
      if (kind === 'string') return [];
      if (!isObjectNative(type) || !('enum' in type)) return mismatch;
      const unknown = values.filter((value) => !type.enum.includes(value));
      return unknown.map((value) => `${at}: the schema names the value ${value}, the native enumeration has not`);
    }
    case 'literal': {
      const values = def.values as unknown[];
      const fits = values.every((value) =>
        typeof value === 'string'
          ? kind === 'string' || (isObjectNative(type) && 'enum' in type && type.enum.includes(value))
          : typeof value === 'number'
            ? numberNames.has(kind)
            : typeof value === 'boolean' && kind === 'bool',
      );
      return fits ? [] : mismatch;
    }
    default:
      return [];
  }
}

function recordMismatches(
  shape: Record<string, unknown>,
  name: string,
  records: Map<string, NativeRecord>,
  at: string,
): string[] {
  const record = records.get(name);
  if (record == null) return [`${at}: no native record ${name} is listed`];
  const fields = new Map(record.fields.map((field) => [field.key, field]));
  return Object.entries(shape).flatMap(([key, value]) => {
    const native = fields.get(key);
    if (native == null) return [`${at}.${key}: the native ${name} has no key ${key}`];
    const absent = native.presence === 'omittable' && !(value as z.ZodType).safeParse(undefined).success;
    return [...(absent ? [omitted(at, name, key)] : []), ...zodMismatches(value, native.type, records, `${at}.${key}`)];
  });
}

/** The exported object schemas, by the name of the native record each describes. */
function objectSchemas(): [string, string, unknown][] {
  return Object.entries(schemas)
    .filter(([name, schema]) => name.endsWith('Schema') && defOf(schema).type === 'object')
    .map(([name, schema]) => {
      const bare = name.slice(0, -'Schema'.length);
      return [name, nativeName[bare] ?? bare, schema];
    });
}

// ---- TypeScript types -----------------------------------------------------------------------

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((entry) => {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry) && !/\.test\.tsx?$/.test(entry) ? [path] : [];
  });
}

type Declared = { file: string; type: ts.TypeNode };

/** Every type alias and interface of the page's sources, by name (a name may be declared twice). */
function declaredTypes(): Map<string, Declared[]> {
  const declared = new Map<string, Declared[]>();
  const add = (name: string, entry: Declared) => declared.set(name, [...(declared.get(name) ?? []), entry]);
  for (const file of sourceFiles(srcRoot)) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    for (const statement of source.statements) {
      if (ts.isTypeAliasDeclaration(statement)) add(statement.name.text, { file, type: statement.type });
      if (ts.isInterfaceDeclaration(statement)) {
        add(statement.name.text, { file, type: ts.factory.createTypeLiteralNode([...statement.members]) });
      }
    }
  }
  return declared;
}

type Members = {
  element: ts.TypeNode | null;
  props: Map<string, ts.TypeNode> | null;
  /** The properties that may be left out (`key?:`). */
  optional: Set<string>;
  file: string;
};

/** The properties an object type names, following references, unions with null and intersections. */
function members(node: ts.TypeNode, from: string, declared: Map<string, Declared[]>): Members {
  const none = { element: null, props: null, optional: new Set<string>(), file: from };
  if (ts.isParenthesizedTypeNode(node)) return members(node.type, from, declared);
  if (ts.isUnionTypeNode(node)) {
    const kept = node.types.filter(
      (part) =>
        !(ts.isLiteralTypeNode(part) && part.literal.kind === ts.SyntaxKind.NullKeyword) &&
        part.kind !== ts.SyntaxKind.UndefinedKeyword,
    );
    return kept.length === 1 ? members(kept[0], from, declared) : none;
  }
  if (ts.isArrayTypeNode(node)) return { ...none, element: node.elementType };
  if (ts.isTypeLiteralNode(node)) {
    const props = new Map<string, ts.TypeNode>();
    const optional = new Set<string>();
    for (const member of node.members) {
      if (ts.isPropertySignature(member) && member.type && (ts.isIdentifier(member.name) || ts.isStringLiteral(member.name))) {
        props.set(member.name.text, member.type);
        if (member.questionToken) optional.add(member.name.text);
      }
    }
    return { element: null, props, optional, file: from };
  }
  if (ts.isIntersectionTypeNode(node)) {
    const props = new Map<string, ts.TypeNode>();
    const optional = new Set<string>();
    let file = from;
    for (const part of node.types) {
      const found = members(part, from, declared);
      for (const [key, type] of found.props ?? []) props.set(key, type);
      for (const key of found.optional) optional.add(key);
      file = found.file;
    }
    return { element: null, props, optional, file };
  }
  if (ts.isTypeReferenceNode(node) && ts.isIdentifier(node.typeName)) {
    if (node.typeName.text === 'Array' && node.typeArguments?.length === 1) {
      return { ...none, element: node.typeArguments[0] };
    }
    const candidates = declared.get(node.typeName.text) ?? [];
    const chosen = candidates.find((entry) => entry.file === from) ?? (candidates.length === 1 ? candidates[0] : null);
    return chosen ? members(chosen.type, chosen.file, declared) : none;
  }
  return none;
}

/** Every key that the type names and the native type does not have, looking into nested records. */
function typeMismatches(
  node: ts.TypeNode,
  from: string,
  native: NativeType,
  declared: Map<string, Declared[]>,
  records: Map<string, NativeRecord>,
  at: string,
): string[] {
  const type = unwrapNative(native);
  if (!isObjectNative(type)) return [];
  const found = members(node, from, declared);
  if ('array' in type && found.element) {
    return typeMismatches(found.element, found.file, type.array, declared, records, `${at}[]`);
  }
  if (!('record' in type) || found.props == null) return [];
  const record = records.get(type.record);
  if (record == null) return [`${at}: no native record ${type.record} is listed`];
  const fields = new Map(record.fields.map((field) => [field.key, field]));
  return [...found.props].flatMap(([key, value]) => {
    const field = fields.get(key);
    if (field == null) return [`${at}.${key}: the native ${type.record} has no key ${key}`];
    const absent = field.presence === 'omittable' && !found.optional.has(key);
    return [
      ...(absent ? [omitted(at, type.record, key)] : []),
      ...typeMismatches(value, found.file, field.type, declared, records, `${at}.${key}`),
    ];
  });
}

// ---------------------------------------------------------------------------------------------

const records = nativeRecords();

describe('the page against the native records', () => {
  it.runIf(records != null)('every object schema names only keys and kinds of its native record', () => {
    const problems = objectSchemas().flatMap(([name, record, schema]) =>
      records!.has(record)
        ? recordMismatches(defOf(schema).shape as Record<string, unknown>, record, records!, name)
        : [`${name}: no native record ${record} is listed`],
    );
    expect(problems).toEqual([]);
  });

  it.runIf(records != null)('every type named for a native record names only its keys', () => {
    const declared = declaredTypes();
    const problems = [...declared].flatMap(([name, entries]) => {
      const record = nativeName[name] ?? name;
      if (!records!.has(record)) return [];
      return entries.flatMap((entry) =>
        typeMismatches(entry.type, entry.file, { record }, declared, records!, `${name} (${entry.file.slice(srcRoot.length)})`),
      );
    });
    expect(problems).toEqual([]);
  });

  it('finds the renamed key and the kind that differs', () => {
    const native = new Map<string, NativeRecord>([
      [
        'Pair',
        {
          record: 'Pair',
          fields: [
            { key: 'name', presence: 'required', type: 'string' },
            { key: 'count', presence: 'optional', type: { optional: 'u32' } },
          ],
        },
      ],
    ]);
    const shape = { name: schemas.whole, counted: schemas.whole.nullable() };
    expect(recordMismatches(shape, 'Pair', native, 'Pair')).toEqual([
      'Pair.name: the schema reads number, the native record writes "string"',
      'Pair.counted: the native Pair has no key counted',
    ]);
  });

  it('finds a key that the native side may leave out and the page requires', () => {
    const native = new Map<string, NativeRecord>([
      [
        'Start',
        {
          record: 'Start',
          fields: [
            { key: 'url', presence: 'required', type: 'string' },
            { key: 'problem', presence: 'omittable', type: { optional: 'string' } },
          ],
        },
      ],
    ]);
    const required = 'Start.problem: the native Start leaves problem out when it has no value, the page requires it';
    expect(recordMismatches({ url: z.string(), problem: z.string().nullable() }, 'Start', native, 'Start')).toEqual([required]);
    expect(recordMismatches({ url: z.string(), problem: z.string().optional() }, 'Start', native, 'Start')).toEqual([]);

    const source = ts.createSourceFile(
      'start.ts',
      'type A = { url: string; problem: string | null }; type B = { url: string; problem?: string };',
      ts.ScriptTarget.Latest,
      true,
    );
    const [a, b] = source.statements.filter(ts.isTypeAliasDeclaration).map((statement) => statement.type);
    expect(typeMismatches(a, 'start.ts', { record: 'Start' }, new Map(), native, 'Start')).toEqual([required]);
    expect(typeMismatches(b, 'start.ts', { record: 'Start' }, new Map(), native, 'Start')).toEqual([]);
  });
});
