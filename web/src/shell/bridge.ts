// The desktop window's page bridge. Only the main PC's window has it; in a browser every call
// fails, and the features that need it stay hidden.

interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TAPFOLD_SHELL__?: ShellBridge;
  }
}

export function has_shell(): boolean {
  return typeof window !== "undefined" && !!window.__TAPFOLD_SHELL__;
}

export async function shell_invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options?: Record<string, unknown>,
): Promise<T> {
  const bridge = typeof window !== "undefined" ? window.__TAPFOLD_SHELL__ : undefined;
  if (!bridge) throw new Error("not inside the desktop window");
  return (await bridge.invoke(command, args, options)) as T;
}

export const autostart_is_enabled = () => shell_invoke<boolean>("plugin:autostart|is_enabled");
export const autostart_enable = () => shell_invoke<void>("plugin:autostart|enable");
export const autostart_disable = () => shell_invoke<void>("plugin:autostart|disable");
