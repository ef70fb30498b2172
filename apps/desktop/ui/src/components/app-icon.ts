// The title bar's emblem travels inside the script as a data address, which the policy admits.
import appIcon from "./pictures/app-icon.png?inline";

export const appIconUrl: string = appIcon;
