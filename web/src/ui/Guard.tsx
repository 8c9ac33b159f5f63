// Keeps a fault in one screen or widget (an answer missing something it expected) from taking
// the whole page down: that part shows a short note with "Try again", which draws it afresh.
import { Component, type ComponentChildren } from "preact";

interface GuardProps {
  children: ComponentChildren;
}

export class Guard extends Component<GuardProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error(error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div class="guard" role="alert">
        <span>This part of the screen ran into a problem.</span>
        <button type="button" class="button small" onClick={() => this.setState({ failed: false })}>
          Try again
        </button>
      </div>
    );
  }
}
