import { invokePlugin, openChannel, type ChannelMessage } from './bridge';

/** The signed update the updater plugin found. */
export type SignedUpdate = {
  rid: number;
  currentVersion?: string;
  version: string;
  date?: string | null;
  notes?: string | null;
  [key: string]: unknown;
};

export const UPDATE_CHECK_TIMEOUT_MS = 120_000;
export const UPDATE_INSTALL_TIMEOUT_MS = 600_000;

/** The update prompt's plugin calls, the page side of the updater and process plugins. */
export const updater = {
  /** The signed update the release endpoint offers, or null. */
  check: () => invokePlugin<SignedUpdate | null>('updater', 'check', { timeout: UPDATE_CHECK_TIMEOUT_MS }),
  /** Downloads, verifies and installs the update; progress arrives on the channel: "Started"
   *  {contentLength?}, "Progress" {chunkLength} per piece, "Finished". */
  async downloadAndInstall(update: SignedUpdate, onEvent: (message: ChannelMessage) => void): Promise<void> {
    const channel = openChannel(onEvent);
    try {
      await invokePlugin('updater', 'download_and_install', {
        rid: update.rid,
        timeout: UPDATE_INSTALL_TIMEOUT_MS,
        onEvent: channel.id,
      });
    } finally {
      channel.close();
    }
  },
  restart: () => invokePlugin<void>('process', 'restart'),
};
