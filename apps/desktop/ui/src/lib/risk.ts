import type { RiskLevel } from "../bindings";

/** The risk levels in their fixed order, from least to most restricted. */
export const riskLevels: readonly RiskLevel[] = ["safe", "caution", "managed", "protected"];

/** The one label of each risk level that every screen uses. */
export const riskLevelLabels: Readonly<Record<RiskLevel, string>> = {
  safe: "Safe",
  caution: "Caution",
  managed: "Managed",
  protected: "Protected",
};
