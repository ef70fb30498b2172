// The page's one toast function, and the rule that an opening dialog clears the toasts.
import { toast } from "sonner";

export { toast };

/** Removes every visible toast; every dialog calls it when it opens. */
export function dismissToastsOnOpen(open: boolean): void {
  if (open) toast.dismiss();
}
