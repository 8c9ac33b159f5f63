// What a money write's dialog says beside its button while the answer is unknown, and once it
// turned out to have gone through.
export function WriteNote({ text }: { text: string | null }) {
  return text ? (
    <p class="write-note" role="status">
      {text}
    </p>
  ) : null;
}
