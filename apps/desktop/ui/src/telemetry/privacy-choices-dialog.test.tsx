import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TelemetryConsentState } from "../bindings";
import { telemetrySettingsEvent } from "../routes/more-options-menu";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import type { TelemetryFacade } from "./facade";
import { PrivacyChoicesDialog } from "./privacy-choices-dialog";

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  bridge = undefined;
});

const undecided: TelemetryConsentState = {
  decided: false,
  productAnalytics: "refused",
  diagnostics: "refused",
  decidedAtEpochSeconds: null,
};
const decided: TelemetryConsentState = { ...undecided, decided: true, diagnostics: "granted", decidedAtEpochSeconds: 7 };

function fakeFacade() {
  return {
    applyConsent: vi.fn(async () => {}),
    startNativeAnalyticsForwarding: vi.fn(async () => {}),
    forwardNativeAnalytics: vi.fn(async () => false),
    trackDiskMapEngaged: vi.fn(async () => false),
    trackDeletionReviewOpened: vi.fn(async () => false),
    reportRenderFailure: vi.fn(async () => false),
    reportCommandFailure: vi.fn(async () => false),
  } satisfies TelemetryFacade;
}

function start(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  bridge = installFakeBridge({ app_info: () => ({ name: "Tallowbee", version: "1", demoMode: false }), ...handlers });
  const telemetry = fakeFacade();
  render(<PrivacyChoicesDialog telemetry={telemetry} />);
  return telemetry;
}

function openSettings(returnFocusTo?: HTMLElement) {
  act(() => {
    window.dispatchEvent(new CustomEvent(telemetrySettingsEvent, { detail: { returnFocusTo } }));
  });
}

const buttonNames = () =>
  within(screen.getByRole("dialog"))
    .getAllByRole("button")
    .map((button) => button.textContent);

describe("PrivacyChoicesDialog", () => {
  it.each([
    ["undecided", () => undecided, 1],
    [
      "unreadable",
      () => {
        throw { message: "Local data is unavailable" };
      },
      0,
    ],
    ["without a decided flag", () => ({ productAnalytics: "granted" }), 0],
  ])("asks on the first run when the consent is %s, without Cancel, and Escape does nothing", async (_, answer, applied) => {
    const telemetry = start({ telemetry_consent: answer });
    expect(await screen.findByRole("dialog", { name: "Privacy choices" })).toBeTruthy();
    expect(buttonNames()).toEqual(["Full privacy notice", "Reject all", "Customize", "Accept all"]);
    await waitFor(() => expect(document.activeElement?.id).toBe("desktop-telemetry-title"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    // An unreadable consent applies nothing, so both purposes stay off.
    await waitFor(() => expect(telemetry.applyConsent).toHaveBeenCalledTimes(applied));
  });

  it("stays closed for a decided consent and applies it, then starts forwarding", async () => {
    const telemetry = start({ telemetry_consent: () => decided });
    await waitFor(() => expect(telemetry.startNativeAnalyticsForwarding).toHaveBeenCalled());
    expect(telemetry.applyConsent).toHaveBeenCalledWith(decided, false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("assumes Demo Mode when the application information cannot be read", async () => {
    const telemetry = start({
      telemetry_consent: () => decided,
      app_info: () => {
        throw "refused";
      },
    });
    await waitFor(() => expect(telemetry.applyConsent).toHaveBeenCalledWith(decided, true));
  });

  it.each([
    ["undecided", { telemetry_consent: () => undecided }, 1],
    [
      "unreadable",
      {
        telemetry_consent: () => {
          throw { message: "Local data is unavailable" };
        },
      },
      0,
    ],
    [
      "undecided, with the application information unreadable",
      {
        telemetry_consent: () => undecided,
        app_info: () => {
          throw "refused";
        },
      },
      1,
    ],
  ])("does not ask in Demo Mode when the consent is %s, yet opens from the menu", async (_, handlers, applied) => {
    const telemetry = start({ app_info: () => ({ name: "Tallowbee", version: "1", demoMode: true }), ...handlers });
    // Lets the start-up reads settle before looking for the dialog.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(telemetry.applyConsent).toHaveBeenCalledTimes(applied);
    if (applied > 0) expect(telemetry.applyConsent).toHaveBeenCalledWith(undecided, true);
    openSettings();
    expect(screen.getByRole("dialog", { name: "Privacy choices" })).toBeTruthy();
  });

  it("opens the customising form on demand, resets edits, and gives focus back on Cancel", async () => {
    const telemetry = start({ telemetry_consent: () => decided });
    await waitFor(() => expect(telemetry.applyConsent).toHaveBeenCalled());
    const menu = document.createElement("button");
    document.body.append(menu);
    openSettings(menu);
    const analytics = screen.getByRole("checkbox", { name: "Product Analytics" }) as HTMLInputElement;
    expect(analytics.checked).toBe(false);
    fireEvent.click(analytics);
    expect(analytics.checked).toBe(true);
    openSettings(menu);
    expect((screen.getByRole("checkbox", { name: "Product Analytics" }) as HTMLInputElement).checked).toBe(false);
    expect(buttonNames()).toEqual(["Full privacy notice", "Cancel", "Save choices"]);
    await waitFor(() => expect(document.activeElement?.id).toBe("desktop-telemetry-title"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(menu));
    menu.remove();
  });

  it.each([
    [
      "a grant waits for a save",
      "Product Analytics",
      "Your choices were not saved. Product Telemetry is still using your previous choices.",
      [],
    ],
    [
      "a refusal holds at once",
      "Diagnostics",
      "Your choices were not saved. What you turned off is off until Tallowbee closes; the rest keeps your previous choices.",
      [{ ...decided, diagnostics: "refused" }],
    ],
  ])("keeps the dialog open with the edited choices when saving fails, and reports it: %s", async (_, box, text, applied) => {
    const telemetry = start({
      telemetry_consent: () => decided,
      set_telemetry_consent: () => {
        throw { message: "Could not write preferences.json: disk full" };
      },
    });
    await waitFor(() => expect(telemetry.applyConsent).toHaveBeenCalledTimes(1));
    openSettings();
    const checkbox = screen.getByRole("checkbox", { name: box }) as HTMLInputElement;
    const edited = !checkbox.checked;
    fireEvent.click(checkbox);
    fireEvent.click(screen.getByRole("button", { name: "Save choices" }));
    // Cancel is disabled while saving, and so is its key: the failure must be seen.
    fireEvent.keyDown(document, { key: "Escape" });
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(telemetry.reportCommandFailure).toHaveBeenCalledWith("set_telemetry_consent", "preference_save_failed");
    expect((screen.getByRole("checkbox", { name: box }) as HTMLInputElement).checked).toBe(edited);
    expect(telemetry.applyConsent.mock.calls.slice(1)).toEqual(applied.map((state) => [state, false]));
  });

  it("does not turn back on what an earlier unsaved refusal turned off", async () => {
    const both: TelemetryConsentState = { ...decided, productAnalytics: "granted" };
    const telemetry = start({
      telemetry_consent: () => both,
      set_telemetry_consent: () => {
        throw { message: "Could not write preferences.json: disk full" };
      },
    });
    await waitFor(() => expect(telemetry.applyConsent).toHaveBeenCalledTimes(1));
    for (const box of ["Diagnostics", "Product Analytics"]) {
      openSettings();
      fireEvent.click(screen.getByRole("checkbox", { name: box }));
      fireEvent.click(screen.getByRole("button", { name: "Save choices" }));
      await screen.findByRole("alert");
    }
    const neither = { ...both, productAnalytics: "refused", diagnostics: "refused" };
    expect(telemetry.applyConsent).toHaveBeenLastCalledWith(neither, false);
  });

  it("can be closed on the first run once saving has failed, leaving both purposes off", async () => {
    const telemetry = start({
      telemetry_consent: () => undecided,
      set_telemetry_consent: () => {
        throw { message: "Privacy choices cannot be saved because local preferences are unavailable." };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Reject all" }));
    await screen.findByRole("alert");
    expect(buttonNames()).toEqual(["Full privacy notice", "Cancel", "Reject all", "Customize", "Accept all"]);
    // The failure's render is on screen before its effects have run; the key handler is one.
    await act(async () => {});
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(telemetry.applyConsent).toHaveBeenCalledTimes(1);
    expect(telemetry.applyConsent).toHaveBeenCalledWith(undecided, false);
  });

  it("saves Accept all and applies the answer", async () => {
    const saved: TelemetryConsentState = { decided: true, productAnalytics: "granted", diagnostics: "granted", decidedAtEpochSeconds: 9 };
    const telemetry = start({ telemetry_consent: () => undecided, set_telemetry_consent: () => saved });
    fireEvent.click(await screen.findByRole("button", { name: "Accept all" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge?.calls.find((call) => call.command === "set_telemetry_consent")?.args).toEqual({
      request: { productAnalytics: "granted", diagnostics: "granted" },
    });
    expect(telemetry.applyConsent).toHaveBeenLastCalledWith(saved, false);
  });

  it("wraps Tab between the first and the last control", async () => {
    start({ telemetry_consent: () => undecided });
    // The title takes focus in the same commit that installs the key handler.
    await waitFor(() => expect(document.activeElement?.id).toBe("desktop-telemetry-title"));
    const last = screen.getByRole("button", { name: "Accept all" });
    // From the title, which is outside the tab order, a step back would leave the dialog.
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("Full privacy notice");
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
  });
});
