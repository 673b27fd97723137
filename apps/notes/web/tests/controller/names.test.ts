import { describe, expect, it } from 'vitest';
import { backupFileName, exportFileName, importKind, isOneNotePackage, makeDeviceId, paletteColor } from '../../src/controller';

describe('file kinds and names', () => {
  it.each([
    ['Notes.ONE', 'oneNote'],
    ['book.onepkg', 'oneNote'],
    [' read.me.Markdown ', 'markdown'],
    ['a.md', 'markdown'],
    ['page.HTM', 'html'],
    ['x.html', 'html'],
    ['Report.docx', 'docx'],
    ['Report.txt', null],
    ['docx', null],
    ['a.md.', null],
  ])('%j imports as %s', (name, kind) => {
    expect(importKind(name)).toBe(kind);
  });

  it('a package starts with "MSCF"', () => {
    expect(isOneNotePackage(Uint8Array.of(0x4d, 0x53, 0x43, 0x46, 0))).toBe(true);
    expect(isOneNotePackage(Uint8Array.of(0x4d, 0x53, 0x43))).toBe(false);
    expect(isOneNotePackage(Uint8Array.of(0x6d, 0x53, 0x43, 0x46))).toBe(false);
  });

  it.each([
    ['a/b:c', 'md', false, 'a_b_c.md'],
    ['Trip', 'md', true, 'Trip.zip'],
    ['', 'docx', false, 'Untitled page.docx'],
    ['  <|>  ', 'html', true, '_.html'],
    ['tab\there\u0001', 'html', false, 'tab_here_.html'],
    ['é'.repeat(130), 'md', false, 'é'.repeat(120) + '.md'],
  ] as const)('%j exported as %s (section %s) is %j', (title, format, section, name) => {
    expect(exportFileName(title, format, section)).toBe(name);
  });

  it.each([
    ['Plans?', 'Plans_.vnotes'],
    ['???', '_.vnotes'],
    ['', 'notebook.vnotes'],
    [null, 'notebook.vnotes'],
    ['  ', 'notebook.vnotes'],
    ['a'.repeat(121), 'a'.repeat(120) + '.vnotes'],
  ])('a backup of %j is %j', (name, file) => {
    expect(backupFileName(name)).toBe(file);
  });

  it('device ids and the palette', () => {
    expect(makeDeviceId(() => 0.5)).toBe('web-i');
    expect(makeDeviceId(() => 0)).toBe('web-');
    expect(makeDeviceId(() => 0.987654321)).toMatch(/^web-[0-9a-z]{8}$/);
    expect([paletteColor(0), paletteColor(12), paletteColor(13)]).toEqual(['#8E6CC7', '#8E6CC7', '#4B8FDB']);
  });
});
