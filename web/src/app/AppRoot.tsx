// The root of the client: the boot, the sign-in screen or the signed-in frame, and the idle
// sign-out.
import { useEffect } from "preact/hooks";
import { DiskFullBanner, LanNameTakenBanner, MakerNoticeBanner, UpdateReadyBanner } from "../frame/banners";
import { AppFrame } from "../frame/AppFrame";
import { api } from "../lib/api";
import { role_rules } from "../lib/roles";
import { load_logo, set_background } from "../lib/venue";
import { SignInScreen } from "../signin/SignInScreen";
import { Guard } from "../ui/Guard";
import { Modal } from "../ui/Modal";
import { OfflineBanner } from "./OfflineBanner";
import { WentThroughBanner } from "./WentThroughBanner";
import { navigate, use_place } from "./router";
import { resolve_route } from "./routes";
import { check_session, sign_out, use_session, type User } from "./session";

export const IDLE_SIGN_OUT_MS = 5 * 60_000;
const ACTIVITY_EVENTS = ["pointerdown", "keydown", "touchstart"] as const;

async function read_public<T>(url: string): Promise<T | null> {
  try {
    return (await api.get<T>(url, { retry_503: false })) ?? null;
  } catch {
    return null;
  }
}

function boot(): void {
  void check_session();
  void load_logo();
  void read_public<{ venueName?: string }>("/api/settings/branding").then((b) => {
    const name = b?.venueName?.trim();
    if (name) document.title = name;
  });
  void read_public<{ dataUrl?: string | null }>("/api/settings/background").then((b) => {
    if (b) set_background(b.dataUrl ?? null);
  });
}

// A device left alone signs itself out, except a kitchen screen, which runs unattended.
function use_idle_sign_out(user: User | null): void {
  useEffect(() => {
    if (!user || user.role === "KITCHEN") return;
    let timer = setTimeout(sign_out, IDLE_SIGN_OUT_MS);
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(sign_out, IDLE_SIGN_OUT_MS);
    };
    for (const e of ACTIVITY_EVENTS) window.addEventListener(e, restart, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, restart);
    };
  }, [user]);
}

function Splash() {
  return (
    <div class="splash" aria-busy="true">
      <div class="mark" aria-hidden="true">
        T
      </div>
      <div class="splash-name">Tapfold</div>
      <p class="muted">Opening the till…</p>
    </div>
  );
}

function SignedIn({ user, locking }: { user: User; locking?: boolean }) {
  const { path } = use_place();
  const route = resolve_route(path, user);
  useEffect(() => {
    if (route.redirect) navigate(route.redirect, { replace: true });
  }, [route.redirect, path]);
  const Screen = route.screen;
  return (
    <AppFrame user={user} on_sign_out={sign_out}>
      <Guard>
        <OfflineBanner user={user} />
      </Guard>
      <Guard>
        <WentThroughBanner />
      </Guard>
      <Guard>
        <DiskFullBanner />
      </Guard>
      <Guard>
        <LanNameTakenBanner />
      </Guard>
      {user.role === "ADMIN" && (
        <Guard>
          <MakerNoticeBanner />
        </Guard>
      )}
      {role_rules.manage(user.role) && (
        <Guard>
          <UpdateReadyBanner />
        </Guard>
      )}
      {Screen && (
        <Guard key={path}>
          <Screen user={user} />
        </Guard>
      )}
      {/* a Lock waiting for the person's writes on their way covers the screen: nobody acts as them */}
      {locking && (
        <Modal narrow dismissible={false}>
          <p role="status">Locking once what you sent is answered…</p>
        </Modal>
      )}
    </AppFrame>
  );
}

export function AppRoot() {
  const { checked, user, locking } = use_session();
  useEffect(boot, []);
  use_idle_sign_out(user);
  if (!checked) return <Splash />;
  if (!user)
    return (
      <Guard>
        <SignInScreen on_signed_in={check_session} />
      </Guard>
    );
  return <SignedIn user={user} locking={locking} />;
}
