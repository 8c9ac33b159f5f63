import "@fontsource-variable/fraunces/full.css";
import "@fontsource-variable/plus-jakarta-sans";
import "./styles.css";
import { render } from "preact";
import { AppRoot } from "./app/AppRoot";

render(<AppRoot />, document.getElementById("root")!);
