import { useEffect, useState } from "preact/hooks";
import { autostart_disable, autostart_enable, autostart_is_enabled } from "../shell/bridge";

// Start at login, on the main PC's window only: absent wherever the shell doesn't answer.
export function StartupToggle() {
  const [on, set_on] = useState<boolean | null>(null);
  const [busy, set_busy] = useState(false);
  useEffect(() => {
    autostart_is_enabled().then(
      (v) => set_on(!!v),
      () => set_on(null),
    );
  }, []);
  if (on === null) return null;
  const change = async () => {
    set_busy(true);
    try {
      await (on ? autostart_disable() : autostart_enable());
      set_on(!on);
    } catch {
      // left as it was
    } finally {
      set_busy(false);
    }
  };
  return (
    <label class="switch">
      <input type="checkbox" role="switch" checked={on} disabled={busy} onChange={change} />
      <span>Launch at Windows startup</span>
    </label>
  );
}
