// The Privacy choices dialog: asks on the first run and whenever the title bar's menu opens it,
// saves the answer through the back end and applies it to the page.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { ConsentDecision, TelemetryConsentState } from "../bindings";
import { Button } from "../components/ui/button";
import { dismissToastsOnOpen } from "../components/ui/toast";
import { api } from "../lib/api";
import { telemetrySettingsEvent } from "../routes/more-options-menu";
import type { TelemetryFacade } from "./facade";
import { telemetryFacade } from "./instance";

interface Choices {
  productAnalytics: ConsentDecision;
  diagnostics: ConsentDecision;
}

const rejectAll: Choices = { productAnalytics: "refused", diagnostics: "refused" };
const acceptAll: Choices = { productAnalytics: "granted", diagnostics: "granted" };
const unreadable: TelemetryConsentState = { ...rejectAll, decided: false, decidedAtEpochSeconds: null };
const notSaved = "Your choices were not saved. Product Telemetry is still using your previous choices.";
const notSavedTurnedOff =
  "Your choices were not saved. What you turned off is off until Tallowbee closes; the rest keeps your previous choices.";

const focusable = 'button:not([disabled]), a[href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

function choicesOf(consent: TelemetryConsentState): Choices {
  return { productAnalytics: consent.productAnalytics, diagnostics: consent.diagnostics };
}

/** The applied consent with the request's refusals added, or undefined when they change nothing. */
function refusalsOf(applied: TelemetryConsentState, request: Choices): TelemetryConsentState | undefined {
  const off = (now: ConsentDecision, requested: ConsentDecision): ConsentDecision =>
    requested === "refused" ? "refused" : now;
  const productAnalytics = off(applied.productAnalytics, request.productAnalytics);
  const diagnostics = off(applied.diagnostics, request.diagnostics);
  if (productAnalytics === applied.productAnalytics && diagnostics === applied.diagnostics) return undefined;
  return { ...applied, productAnalytics, diagnostics };
}

/** Both settled, failures kept, so one failed request never hides the other's answer. */
async function loadStart() {
  const [consent, info] = await Promise.allSettled([api.telemetry.consent(), api.appInfo()]);
  const demoMode =
    info.status === "fulfilled" && typeof info.value?.demoMode === "boolean" ? info.value.demoMode : true;
  const answer = consent.status === "fulfilled" ? consent.value : undefined;
  const readable = typeof answer === "object" && answer !== null && typeof answer.decided === "boolean";
  return { demoMode, consent: readable ? answer : undefined };
}

function ConsentChoiceCard(props: {
  title: string;
  description: string;
  decision: ConsentDecision;
  disabled: boolean;
  onChange: (decision: ConsentDecision) => void;
}) {
  return (
    <label className="flex items-start gap-3 rounded-lg border border-glass-border bg-muted/40 p-3">
      <input
        type="checkbox"
        className="mt-0.5 size-4 accent-brand"
        aria-label={props.title}
        checked={props.decision === "granted"}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.currentTarget.checked ? "granted" : "refused")}
      />
      <span className="flex flex-col gap-0.5">
        <span className="font-medium">{props.title}</span>
        <span className="text-caption text-muted-foreground">{props.description}</span>
      </span>
    </label>
  );
}

export function PrivacyChoicesDialog({ telemetry = telemetryFacade }: { telemetry?: TelemetryFacade }): ReactNode {
  const [consent, setConsent] = useState<TelemetryConsentState>();
  const [demoMode, setDemoMode] = useState<boolean>();
  const [open, setOpen] = useState(false);
  const [customising, setCustomising] = useState(false);
  const [saving, setSaving] = useState(false);
  const [choices, setChoices] = useState<Choices>(rejectAll);
  const [error, setError] = useState<string>();
  const returnFocus = useRef<HTMLElement | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLHeadingElement>(null);

  // The consent last handed to the page's telemetry, which an unsaved refusal narrows.
  const applied = useRef<TelemetryConsentState>(undefined);

  const apply = useCallback(
    (state: TelemetryConsentState, demo: boolean) => {
      applied.current = state;
      telemetry
        .applyConsent(state, demo)
        .then(() => telemetry.startNativeAnalyticsForwarding())
        .catch(() => {});
    },
    [telemetry],
  );

  useEffect(() => {
    let current = true;
    void loadStart().then(({ demoMode: demo, consent: loaded }) => {
      if (!current) return;
      setDemoMode(demo);
      // Demo Mode keeps both purposes off whatever is chosen, so asking there would be noise;
      // the choices stay reachable from the menu.
      if (loaded === undefined) {
        // Nothing is applied, so both purposes stay off until a save succeeds.
        setConsent(unreadable);
        setChoices(rejectAll);
        setOpen(!demo);
        return;
      }
      setConsent(loaded);
      setChoices(choicesOf(loaded));
      setOpen(!loaded.decided && !demo);
      apply(loaded, demo);
    });
    return () => {
      current = false;
    };
  }, [apply]);

  useEffect(() => {
    const onSettings = (event: Event) => {
      if (consent === undefined || demoMode === undefined) return;
      const target = (event as CustomEvent<{ returnFocusTo?: unknown } | null>).detail?.returnFocusTo;
      returnFocus.current =
        target instanceof HTMLElement ? target : document.activeElement instanceof HTMLElement ? document.activeElement : null;
      setChoices(choicesOf(consent));
      setError(undefined);
      setCustomising(true);
      setOpen(true);
    };
    window.addEventListener(telemetrySettingsEvent, onSettings);
    return () => window.removeEventListener(telemetrySettingsEvent, onSettings);
  }, [consent, demoMode]);

  const cancel = useCallback(() => {
    if (consent !== undefined) setChoices(choicesOf(consent));
    setError(undefined);
    setCustomising(false);
    setOpen(false);
    requestAnimationFrame(() => returnFocus.current?.focus());
  }, [consent]);

  useEffect(() => {
    if (!open) return;
    dismissToastsOnOpen(true);
    title.current?.focus();
  }, [open]);

  // On the first run the question has to be answered, unless answering cannot be saved: then
  // the dialog would hold the whole window for the session. Both purposes stay off meanwhile.
  const dismissible = consent?.decided === true || error !== undefined;

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        // As Cancel, which is disabled while saving: closing then would hide a failure.
        if (dismissible && !saving) {
          event.preventDefault();
          cancel();
        }
        return;
      }
      if (event.key !== "Tab" || card.current === null) return;
      const elements = [...card.current.querySelectorAll<HTMLElement>(focusable)];
      if (elements.length === 0) return;
      const first = elements[0];
      const last = elements[elements.length - 1];
      // Focus on the title (outside the tab order) or outside the card would step out of it.
      const within = elements.includes(document.activeElement as HTMLElement);
      if (event.shiftKey && (document.activeElement === first || !within)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !within)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, dismissible, saving, cancel]);

  async function save(request: Choices) {
    if (demoMode === undefined) return;
    setError(undefined);
    setSaving(true);
    try {
      const answer = await api.telemetry.setConsent(request);
      setConsent(answer);
      setChoices(choicesOf(answer));
      setOpen(false);
      setCustomising(false);
      apply(answer, demoMode);
    } catch {
      // An unsaved refusal still holds for this session, as it does in the back end, and before
      // the report, which then leaves only if diagnostics still runs. An unsaved grant waits.
      const now = applied.current;
      const kept = now?.decided === true ? refusalsOf(now, request) : undefined;
      if (kept !== undefined) {
        applied.current = kept;
        await telemetry.applyConsent(kept, demoMode).catch(() => {});
      }
      void telemetry.reportCommandFailure("set_telemetry_consent", "preference_save_failed").catch(() => {});
      setError(kept === undefined ? notSaved : notSavedTurnedOff);
    } finally {
      setSaving(false);
    }
  }

  if (!open || consent === undefined) return null;
  return (
    <div className="ph-no-capture fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/55 p-6 backdrop-blur-[8px]">
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="desktop-telemetry-title"
        aria-describedby="desktop-telemetry-description desktop-telemetry-privacy"
        aria-busy={saving}
        data-telemetry-block=""
        className="flex max-h-[min(88vh,760px)] w-full max-w-[32rem] flex-col overflow-hidden rounded-card border border-glass-border bg-popover text-popover-foreground shadow-[inset_0_1px_0_#ffffff12,0_24px_64px_#00000080]"
      >
        <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-5 pt-5 pb-4">
          <h2
            ref={title}
            id="desktop-telemetry-title"
            data-consent-initial-focus=""
            tabIndex={-1}
            className="text-body-lg font-semibold outline-none"
          >
            Privacy choices
          </h2>
          <p id="desktop-telemetry-description" className="text-body text-muted-foreground">
            Both purposes are optional and stay off until you agree. Product Analytics records app interactions,
            performance, heatmaps, and fully masked replay. Diagnostics records errors, breadcrumbs, runtime context,
            and sampled performance traces.
          </p>
          {customising && (
            <div className="flex flex-col gap-2">
              <ConsentChoiceCard
                title="Product Analytics"
                description="Usage, navigation, interactions, heatmaps, performance, and replay with all app text and attributes masked."
                decision={choices.productAnalytics}
                disabled={saving}
                onChange={(productAnalytics) => setChoices((previous) => ({ ...previous, productAnalytics }))}
              />
              <ConsentChoiceCard
                title="Diagnostics"
                description="Errors, stack traces, recent breadcrumbs, runtime context, and sampled performance traces."
                decision={choices.diagnostics}
                disabled={saving}
                onChange={(diagnostics) => setChoices((previous) => ({ ...previous, diagnostics }))}
              />
            </div>
          )}
          <p id="desktop-telemetry-privacy" className="text-caption text-muted-foreground">
            Drive scans, file contents, file names, local paths, and form values are filtered out before anything
            leaves this PC. Refusing does not limit scanning or cleanup.
          </p>
          <Button
            variant="link"
            className="h-auto self-start px-0"
            disabled={saving}
            onClick={() => void api.telemetry.openPrivacyPage().catch(() => {})}
          >
            Full privacy notice
          </Button>
          {error !== undefined && (
            <p role="alert" className="text-body text-critical">
              {error}
            </p>
          )}
        </div>
        <div className="flex flex-wrap justify-end gap-2 border-t border-glass-border bg-black/20 px-5 py-3">
          {dismissible && (
            <Button variant="ghost" disabled={saving} onClick={cancel}>
              Cancel
            </Button>
          )}
          {customising ? (
            <Button disabled={saving} onClick={() => void save(choices)}>
              {saving ? "Saving choices" : "Save choices"}
            </Button>
          ) : (
            <>
              <Button variant="outline" disabled={saving} onClick={() => void save(rejectAll)}>
                Reject all
              </Button>
              <Button variant="outline" disabled={saving} onClick={() => setCustomising(true)}>
                Customize
              </Button>
              <Button disabled={saving} onClick={() => void save(acceptAll)}>
                Accept all
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
