// ESLint's rules for the repository's JavaScript. tools/lint.sh copies this
// file beside the packages it installs into the build tree, where its
// imports resolve, and runs it from the top of the tree: the patterns below
// are relative to it.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    rules: {
      // An unused argument documents a callback's signature.
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      // "== null" is the one test for null and undefined both.
      eqeqeq: ["error", "always", { null: "ignore" }],
      "prefer-const": "error",
      "no-var": "error",
    },
  },
  {
    files: ["web/dashboard/src/**/*.js"],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
  {
    // The browser test's scripts hand functions to the page to run there.
    files: ["tests/browser/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
