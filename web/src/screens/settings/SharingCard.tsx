// LAN sharing: whether other devices on the venue's WiFi may use the app, and where they find
// it. Polled while open; a failed read keeps the last status and shows nothing.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { api } from "../../lib/api";
import { open_link } from "../../lib/links";
import { qr_svg, svg_data_url } from "../../lib/qr";
import { use_read } from "../../lib/read";

export interface SharingStatus {
  enabled: boolean;
  lan_ip: string | null;
  port: number;
  url: string | null;
  mdns_url: string | null;
  connected_clients: number;
  // The announced .local name when another device on the network answers for it.
  mdns_name_taken: string | null;
}

const POLL_MS = 4000;

export const devices_text = (n: number) => `${n} ${n === 1 ? "device" : "devices"} connected`;

// What to tell the venue when another device answers for the PC's .local name: phones that
// use the name may land on that device (and whatever sign-in page it shows) instead.
export const name_taken_text = (name: string) =>
  `Another device on this network answers for ${name}. Phones that open ${name} may reach that device instead of this PC — don't type PINs there. Use the address shown here instead.`;

// A link out of the app: the default browser from the desktop window.
export function OutsideLink({ url, children }: { url: string; children?: ComponentChildren }) {
  return (
    <a
      href={url}
      onClick={(e) => {
        e.preventDefault();
        void open_link(url);
      }}
    >
      {children ?? url}
    </a>
  );
}

function QrCode({ url }: { url: string }) {
  const src = useMemo(() => {
    const svg = qr_svg(url);
    return svg && svg_data_url(svg);
  }, [url]);
  return src ? <img class="qr" src={src} width={180} height={180} alt="QR code for the LAN URL" /> : null;
}

export function SharingCard() {
  const read = use_read<SharingStatus>("/sharing/status", { every_ms: POLL_MS, retry_503: false });
  const [status, set_status] = useState<SharingStatus | null>(null);
  const [busy, set_busy] = useState(false);
  useEffect(() => {
    if (read.data) set_status(read.data);
  }, [read.data]);
  if (!status) return null;

  const toggle = async () => {
    set_busy(true);
    try {
      const next = await api.post<SharingStatus>("/sharing/set", { enabled: !status.enabled });
      if (next) set_status(next);
      read.reload();
    } catch {
      // the switch stays as it was
    } finally {
      set_busy(false);
    }
  };

  return (
    <div class="card">
      <div class="card-head">
        <h2>Sharing</h2>
        <label class="switch">
          <input type="checkbox" role="switch" checked={status.enabled} disabled={busy} onChange={() => void toggle()} />
          <span>{status.enabled ? "On" : "Off"}</span>
        </label>
      </div>
      {!status.enabled ? (
        <p class="muted">Turn this on to let other devices on the WiFi use the app.</p>
      ) : !status.url ? (
        <p class="error" role="alert">
          No network detected — connect this PC to WiFi/Ethernet, then turn sharing back on.
        </p>
      ) : (
        <>
          <p>
            Other devices on this WiFi can open: <OutsideLink url={status.url} />
            {status.mdns_url && (
              <>
                {" "}
                or <OutsideLink url={status.mdns_url} /> (survives WiFi reconnects)
              </>
            )}
          </p>
          {status.mdns_name_taken && (
            <p class="error" role="alert">
              {name_taken_text(status.mdns_name_taken)}
            </p>
          )}
          <QrCode url={status.url} />
          <p class="muted">{devices_text(status.connected_clients)}</p>
        </>
      )}
    </div>
  );
}
