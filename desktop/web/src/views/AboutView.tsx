import { BrandMark } from '../components/BrandMark';
import { buildInfo, releaseDateLabel } from '../lib/build';

export type AboutViewProps = {
  displayVersion?: string;
  generatedAt?: string;
};

/** The About window's only view: brand tile, title, version and release date. */
export function AboutView({
  displayVersion = buildInfo.displayVersion,
  generatedAt = buildInfo.generatedAt,
}: AboutViewProps) {
  return (
    <main className="brimvale-about-window" aria-labelledby="about-brimvale-title">
      <div className="brimvale-about-panel">
        <div className="brimvale-about-icon">
          <BrandMark size={46} />
        </div>
        <h1 id="about-brimvale-title" className="brimvale-about-title">
          Brimvale
        </h1>
        <p className="brimvale-about-version">
          Version {displayVersion}
          <span className="brimvale-about-version-bullet">•</span>
          Released {releaseDateLabel(generatedAt)}
        </p>
      </div>
    </main>
  );
}
