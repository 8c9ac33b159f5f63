import { Icon } from "./icons";

// A read that failed, with the way to try it again.
export function ReadFailed({ message, on_retry }: { message: string; on_retry: () => void }) {
  return (
    <p class="error read-failed" role="alert">
      <Icon name="alert" size={18} />
      <span>{message}</span>
      <button type="button" class="button small" onClick={on_retry}>
        Try again
      </button>
    </p>
  );
}
