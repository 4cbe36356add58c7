export type EnvironmentId = 'local' | 'staging' | 'production';
export type ControlPlaneEnvironment = { id: EnvironmentId; label: string; apiUrl: string; webUrl: string };

/** The control-plane environments in their fixed order; the same addresses as the native settings. */
export const environments: readonly ControlPlaneEnvironment[] = [
  { id: 'local', label: 'Local', apiUrl: 'http://127.0.0.1:8787', webUrl: 'http://localhost:3000' },
  {
    id: 'staging',
    label: 'Staging',
    apiUrl: 'https://api.staging.brimvale.app',
    webUrl: 'https://app.staging.brimvale.app',
  },
  { id: 'production', label: 'Production', apiUrl: 'https://api.brimvale.app', webUrl: 'https://app.brimvale.app' },
];

export const LOCAL_API_URL = environments[0].apiUrl;

/** The text trimmed, without its trailing slashes. */
export function normalizeApiUrl(url: string): string {
  return url.trim().replace(/\/+$/, '');
}

export function environmentForApiUrl(url: string | null | undefined): ControlPlaneEnvironment | undefined {
  const normalized = normalizeApiUrl(url ?? '');
  return environments.find((environment) => environment.apiUrl === normalized);
}

export function environmentIdForApiUrl(url: string | null | undefined): EnvironmentId | undefined {
  return environmentForApiUrl(url)?.id;
}

export function environmentLabelForApiUrl(url: string | null | undefined): string {
  return environmentForApiUrl(url)?.label ?? 'Custom';
}
