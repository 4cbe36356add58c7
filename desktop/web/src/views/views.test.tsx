import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { BrandMark } from '../components/BrandMark';
import { Button } from '../components/Button';
import { isAboutWindow } from '../lib/window';
import { AboutView } from './AboutView';

describe('AboutView', () => {
  it('shows the title, the display version and the release date', () => {
    const html = renderToStaticMarkup(<AboutView />);
    expect(html).toContain('id="about-brimvale-title"');
    expect(html).toContain('aria-labelledby="about-brimvale-title"');
    expect(html).toMatch(/Version 0\.1\.1\.2026061917.*•.*Released Jun 19, 2026/);
    expect(html).toContain('width="46"');
  });

  it('says Unreleased when the build time does not parse', () => {
    const html = renderToStaticMarkup(<AboutView generatedAt="garbage" />);
    expect(html).toContain('Released Unreleased');
  });
});

describe('BrandMark', () => {
  it('is a decorative 22 px square by default with two rings and two dots', () => {
    const html = renderToStaticMarkup(<BrandMark />);
    expect(html).toContain('width="22"');
    expect(html).toContain('height="22"');
    expect(html).toContain('aria-hidden="true"');
    expect(html).toContain('viewBox="0 0 32 32"');
    expect(html.match(/<circle cx="12" cy="20"/g)).toHaveLength(2);
    expect(html.match(/<circle cx="20" cy="12"/g)).toHaveLength(2);
    expect(html.match(/r="9"/g)).toHaveLength(2);
    expect(html.match(/r="2.4"/g)).toHaveLength(2);
  });
});

describe('Button', () => {
  it('defaults to the primary variant and lets the caller win a conflicting class', () => {
    const html = renderToStaticMarkup(<Button className="px-6">Go</Button>);
    expect(html).toContain('type="button"');
    expect(html).toContain('bg-(--amber)');
    expect(html).toContain('px-6');
    expect(html).not.toContain('px-2.5');
  });

  it('renders the danger variant', () => {
    const html = renderToStaticMarkup(<Button variant="danger">Delete</Button>);
    expect(html).toContain('bg-rose-700');
    expect(html).not.toContain('bg-(--amber)');
  });
});

describe('isAboutWindow', () => {
  it.each([
    ['?window=about', true],
    ['?x=1&window=about', true],
    ['?window=About', false],
    ['?window=main', false],
    ['', false],
  ])('%j gives %j', (search, expected) => {
    expect(isAboutWindow(search)).toBe(expected);
  });
});
