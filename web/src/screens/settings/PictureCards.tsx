// The venue's logo and background photo: checked on the device, shrunk, then sent.
import { useState } from "preact/hooks";
import { api } from "../../lib/api";
import { use_action, type ErrorSetter } from "../../lib/action";
import { prepare_background, prepare_logo } from "../../lib/images";
import { use_read } from "../../lib/read";
import { set_background, set_logo, use_logo } from "../../lib/venue";
import { Logo } from "../../ui/Logo";

const LOGO_LIMIT = 10_000_000;
const BACKGROUND_LIMIT = 15_000_000;

export function logo_refusal(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith("image/") || file.type.startsWith("image/svg"))
    return "choose a PNG, JPEG or WebP picture of the logo";
  if (file.size > LOGO_LIMIT) return "that image is too large - try one under 10MB";
  return null;
}

export function background_refusal(file: { size: number }): string | null {
  return file.size > BACKGROUND_LIMIT ? "that image is too large — try one under 15MB" : null;
}

interface Picture {
  url: string;
  refusal: (file: File) => string | null;
  prepare: (file: File) => Promise<string>;
  // the stored picture, or none, once the server has it
  on_stored: (dataUrl: string | null) => void;
}

// Choosing a file sends it; the field is emptied each time, so the same file can be chosen again.
function use_picture({ url, refusal, prepare, on_stored }: Picture, set_error: ErrorSetter) {
  const { busy, run } = use_action(set_error);
  const upload = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    const refused = refusal(file);
    if (refused) return set_error(refused);
    await run(async () => {
      const reply = await api.post<{ dataUrl: string | null }>(url, { dataUrl: await prepare(file) });
      on_stored(reply?.dataUrl ?? null);
    });
  };
  const remove = () =>
    run(async () => {
      await api.del(url);
      on_stored(null);
    });
  return { busy, upload, remove };
}

interface FileButtonProps {
  label: string;
  accept: string;
  busy: boolean;
  multiple?: boolean;
  on_file: (input: HTMLInputElement) => void;
}

export function FileButton({ label, accept, busy, multiple, on_file }: FileButtonProps) {
  return (
    <label class={busy ? "button file-button disabled" : "button file-button"}>
      <input
        type="file"
        class="visually-hidden"
        accept={accept}
        multiple={multiple}
        disabled={busy}
        onChange={(e) => on_file(e.target as HTMLInputElement)}
      />
      {label}
    </label>
  );
}

export function LogoCard({ set_error }: { set_error: ErrorSetter }) {
  const logo = use_logo();
  const { busy, upload, remove } = use_picture(
    { url: "/api/settings/crest", refusal: logo_refusal, prepare: prepare_logo, on_stored: set_logo },
    set_error,
  );
  return (
    <div class="card">
      <h2>Logo</h2>
      <p class="muted">
        Shown on the sign-in screen, the sidebar, bills and receipts. A PNG with a transparent background looks best.
      </p>
      {logo ? <Logo height={140} tile /> : <p class="muted">No logo uploaded yet.</p>}
      <div class="actions start">
        <FileButton
          label={logo ? "Replace the logo" : "Upload the logo"}
          accept="image/png,image/jpeg,image/webp"
          busy={busy}
          on_file={(input) => void upload(input)}
        />
        {logo && (
          <button type="button" class="button" disabled={busy} onClick={() => void remove()}>
            Remove the logo
          </button>
        )}
      </div>
    </div>
  );
}

export function BackgroundCard({ set_error }: { set_error: ErrorSetter }) {
  const read = use_read<{ dataUrl: string | null }>("/api/settings/background");
  // what this card last stored, over what was read
  const [stored, set_stored] = useState<string | null | undefined>(undefined);
  const photo = stored !== undefined ? stored : (read.data?.dataUrl ?? null);
  const { busy, upload, remove } = use_picture(
    {
      url: "/api/settings/background",
      refusal: background_refusal,
      prepare: prepare_background,
      on_stored: (dataUrl) => {
        set_stored(dataUrl);
        set_background(dataUrl);
      },
    },
    set_error,
  );
  return (
    <div class="card">
      <h2>Background photo</h2>
      <p class="muted">A photo of the venue, shown faintly behind the app and the sign-in screen on every device.</p>
      {photo && <img class="background-preview" src={photo} alt="The background photo" />}
      <div class="actions start">
        <FileButton
          label={photo ? "Replace photo" : "Upload a photo"}
          accept="image/*"
          busy={busy}
          on_file={(input) => void upload(input)}
        />
        {photo && (
          <button type="button" class="button" disabled={busy} onClick={() => void remove()}>
            Remove background
          </button>
        )}
      </div>
    </div>
  );
}
