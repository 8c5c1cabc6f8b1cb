// The page's compatibility floor: nothing in src/ newer than Safari 15.0's WebKit (macOS 12.0),
// the oldest engine the launcher window runs in. The floor itself is "browserslist" in
// package.json; docs/page-engines.md lists the engines per platform.
import css from "@eslint/css";
import compat from "eslint-plugin-compat";
import esx from "eslint-plugin-es-x";

export default [
  {
    files: ["src/**/*.js"],
    languageOptions: { ecmaVersion: "latest", sourceType: "module" },
    plugins: { compat, "es-x": esx },
    // Prototype methods are checked by name, since the linter cannot know the receiver's type.
    settings: { "es-x": { aggressive: true } },
    rules: {
      // Web APIs and the built-ins the browser compatibility data knows.
      "compat/compat": "error",
      // Built-ins and syntax by language edition: ES2021 is all in Safari 15.0 ...
      ...esx.configs["flat/restrict-to-es2021"].rules,
      ...esx.configs["flat/restrict-to-es2021-intl-api"].rules,
      // ... and these parts of ES2022 are too (Safari 15.0), unlike Object.hasOwn or .at().
      "es-x/no-class-instance-fields": "off",
      "es-x/no-class-static-fields": "off",
      "es-x/no-class-private-fields": "off",
      "es-x/no-class-private-methods": "off",
      "es-x/no-private-in": "off",
      "es-x/no-top-level-await": "off",
      "es-x/no-error-cause": "off",
      "es-x/no-regexp-d-flag": "off",
    },
  },
  {
    files: ["src/**/*.css"],
    language: "css/css",
    plugins: { css },
    rules: {
      // Baseline 2021 is the year Safari 15.0 shipped; a few 15.1/15.2 features share the year.
      "css/use-baseline": [
        "error",
        {
          available: 2021,
          // Declared after "overflow-wrap: break-word", which older engines keep.
          // Each allowed by name: Baseline waits for every browser, the floor is WebKit's.
          allowProperties: [
            "color-scheme", // WebKit has it since Safari 12.1; Baseline waited for Firefox.
            "outline", // WebKit always had it; Baseline dates its rounded corners (2023).
            "user-select", // The -webkit- form declared before it carries it in Safari.
            "backdrop-filter", // The -webkit- form declared before it carries it in Safari.
          ],
          // Declared after "overflow-wrap: break-word", which older engines keep.
          allowPropertyValues: { "overflow-wrap": ["anywhere"] },
        },
      ],
    },
  },
];
