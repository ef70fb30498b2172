// The unit tests run beside the build and the browser suite: on a loaded machine a render and
// its answers can take seconds, so waits for them get room. A test still ends as soon as what
// it waits for is there.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
