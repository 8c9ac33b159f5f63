// Two short tones for a new ticket. One audio context, made on first use and kept; a browser
// without sound simply stays quiet.
let context: AudioContext | null = null;

function tone(ctx: AudioContext, hz: number, start: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = hz;
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(0.3, start + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.25);
  osc.connect(gain).connect(ctx.destination);
  osc.start(start);
  osc.stop(start + 0.3);
}

export function play_chime(): void {
  try {
    context ??= new AudioContext();
    context.resume?.().catch(() => {});
    const now = context.currentTime;
    tone(context, 880, now);
    tone(context, 1320, now + 0.18);
  } catch {
    // no audio here
  }
}
