// The page's analytics identity: a random id kept in localStorage while analytics is granted,
// removed whenever it is not, so a later grant starts as someone new.
const storageKey = "tallowbee_desktop_analytics_identity";
const validIdentity = /^[A-Za-z0-9_-]{8,120}$/;

function isValidIdentity(value: unknown): value is string {
  return typeof value === "string" && validIdentity.test(value) && !value.toLowerCase().startsWith("bearer");
}

function readStored(): string | null {
  try {
    return localStorage.getItem(storageKey);
  } catch {
    return null;
  }
}

export interface AnalyticsIdentityStore {
  get(): string;
  clear(): void;
}

export function createAnalyticsIdentityStore(newId: () => string = () => crypto.randomUUID()): AnalyticsIdentityStore {
  let cached: string | undefined;
  return {
    get() {
      if (cached !== undefined) return cached;
      const stored = readStored();
      const identity = isValidIdentity(stored) ? stored : newId();
      cached = identity;
      try {
        localStorage.setItem(storageKey, identity);
      } catch {
        // A page without storage keeps the identity for this session only.
      }
      return identity;
    },
    clear() {
      cached = undefined;
      try {
        localStorage.removeItem(storageKey);
      } catch {
        // Nothing stored, nothing to remove.
      }
    },
  };
}

export const analyticsIdentityStore = createAnalyticsIdentityStore();
