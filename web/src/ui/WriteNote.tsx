// What a write's dialog or form says beside its button while it is saving or the answer is
// unknown, and once it turned out to have gone through.
export function WriteNote({ text }: { text: string | null }) {
  return text ? (
    <p class="write-note" role="status">
      {text}
    </p>
  ) : null;
}
