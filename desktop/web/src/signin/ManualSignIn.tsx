import { Copy } from 'lucide-react';
import { useState } from 'react';

/**
 * Shown while a sign-in waits although the browser could not be opened: the sign-in address to
 * open by hand, a copy button, and "Cancel" back to the idle screen.
 */
export function ManualSignIn({ url, onCancel }: { url: string; onCancel: () => void }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  const copy = () => {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard) return setCopied(false);
    clipboard.writeText(url).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <div className="brimvale-login-callbox" role="group" aria-label="Sign-in address">
      <div className="brimvale-login-callbox-head">
        <span>sign-in address</span>
        <span>open it in your browser</span>
      </div>
      <div className="brimvale-login-callbox-line">
        <input
          readOnly
          value={url}
          aria-label="Sign-in address to open in your browser"
          onFocus={(event) => event.currentTarget.select()}
          className="min-w-0 flex-1 bg-transparent font-mono text-[11.5px] outline-none"
        />
        <button type="button" className="brimvale-login-link" onClick={copy}>
          <Copy size={13} aria-hidden /> {copied ? 'Copied' : 'Copy address'}
        </button>
      </div>
      {copied === false && (
        <p className="brimvale-login-callbox-line">Select the address and copy it with Ctrl+C.</p>
      )}
      <div className="brimvale-login-callbox-line">
        <button type="button" className="brimvale-login-link" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
