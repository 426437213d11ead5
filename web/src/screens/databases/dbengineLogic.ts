// The vendor-package way of the database engine panel: the series offered,
// the confirmation phrase and the plan's heading.

export type Engine = 'mysql' | 'mariadb';

export interface Series {
  value: string;
  note: string;
}

export const ENGINES: { value: Engine; label: string; default: string }[] = [
  { value: 'mysql', label: 'MySQL (Oracle)', default: '8.4' },
  { value: 'mariadb', label: 'MariaDB', default: '11.8' },
];

export const SERIES: Record<Engine, Series[]> = {
  mysql: [
    { value: '8.0', note: 'end of life (Apr 2026) — only for a stuck upgrade path' },
    { value: '8.4', note: 'LTS, supported to 2029/2032' },
    { value: '9.7', note: 'LTS, supported to 2031/2034' },
    { value: '26.10', note: 'innovation — replaced every ~3 months' },
  ],
  mariadb: [
    { value: '10.11', note: 'LTS to Feb 2028' },
    { value: '11.4', note: 'LTS to May 2029' },
    { value: '11.8', note: 'LTS to Jun 2028' },
    { value: '12.3', note: 'LTS to Jun 2029 (newest LTS)' },
    { value: '13.0', note: 'short-term / rolling' },
  ],
};

/** The series an engine starts at. */
export function defaultSeries(engine: Engine): string {
  return ENGINES.find((e) => e.value === engine)!.default;
}

/** The exact text that confirms the plan. */
export function confirmPhrase(engine: string, version: string): string {
  return `INSTALL ${engine} ${version}`;
}

/** "(now <engine> <version or ?>)", or "(no engine detected)". */
export function nowText(engine: string, version: string): string {
  return engine ? `(now ${engine} ${version || '?'})` : '(no engine detected)';
}

export interface GuideStep {
  title: string;
  body: string;
}

/** The manual steps of the host's family, else those of "el". */
export function guideFor(guide: Record<string, GuideStep[]> | undefined, family: string): GuideStep[] {
  return guide?.[family] ?? guide?.el ?? [];
}
