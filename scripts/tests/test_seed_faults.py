#!/usr/bin/env python3
"""Tests of scripts/seed-faults: what each operator makes of a small source,
that nothing in a comment, a literal's neighbourhood or a preprocessor line
is touched, and that the exclusions file is honoured (and refused where a
log line can carry an address, a token or a header)."""

import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "scripts", "seed-faults")
FIXTURE = "scripts/tests/seed-faults/Fixture.cpp"

loader = importlib.machinery.SourceFileLoader("seed_faults", TOOL)
loading = importlib.util.spec_from_loader("seed_faults", loader)
seed = importlib.util.module_from_spec(loading)
loader.exec_module(seed)

# Every variant of the fixture, written out by hand from the fixture's text:
# (line, operator, what the source has, what the variant puts there).
EXPECTED = [
    (14, "number", "3", "0"), (14, "number", "3", "2"), (14, "number", "3", "4"),
    (23, "negate", "count >= 2 && ready", "!(count >= 2 && ready)"),
    (23, "relational", ">=", ">"),
    (23, "number", "2", "0"), (23, "number", "2", "1"), (23, "number", "2", "3"),
    (23, "logical", "&&", "||"),
    (24, "drop-call", "note(hosts.artworkHosts);", ";"),
    (24, "member", "artworkHosts", "mediaHosts"),
    (26, "drop-call", 'note("Key");', ";"),
    (26, "string", '"Key"', '"could not reach"'),
    (27, "negate", "count > LIMIT", "!(count > LIMIT)"),
    (27, "relational", ">", ">="),
    (28, "number", "1", "0"), (28, "number", "1", "2"),
    (30, "boolean", "false", "true"),
    (31, "number", "0", "(-1)"), (31, "number", "0", "1"),
    (32, "argument", "count, limit", "limit, count"),
    (33, "string", '"could not reach"', '"Key"'),
    (33, "member", "mediaHosts", "artworkHosts"),
    (34, "relational", "==", "!="),
    (34, "number", "0", "(-1)"), (34, "number", "0", "1"),
    (34, "enumerator", "collection", "group"), (34, "enumerator", "collection", "song"),
    (34, "number", "1", "0"), (34, "number", "1", "2"),
]


def fixture_variants():
    source = seed.load_sources([FIXTURE])[FIXTURE]
    catalogue = seed.Catalogue()
    catalogue.add(source)
    return source, seed.generate(source, catalogue)


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], cwd=ROOT, capture_output=True, text=True)


class Operators(unittest.TestCase):
    def test_each_operator_makes_exactly_the_expected_variants(self):
        source, variants = fixture_variants()
        made = sorted((v.line, v.operator, v.original, v.replacement) for v in variants)
        self.assertEqual(made, sorted(EXPECTED))
        self.assertEqual({v.operator for v in variants}, set(seed.OPERATORS),
                         "every operator has a site in the fixture")

    def test_each_variant_changes_only_its_own_span_and_never_a_comment(self):
        source, variants = fixture_variants()
        comment_lines = {n for n, line in enumerate(source.lines, 1)
                         if line.lstrip().startswith(("//", "/*", "#"))}
        for variant in variants:
            changed = variant.apply(source.text)
            self.assertEqual(changed[:variant.start], source.text[:variant.start], variant.describe())
            self.assertTrue(changed.endswith(source.text[variant.end:]), variant.describe())
            self.assertNotIn(variant.line, comment_lines, variant.describe())
            self.assertNotIn("//", variant.original, variant.describe())
            self.assertEqual(source.text[variant.start:variant.end], variant.original)

    def test_the_lexer_blanks_comments_literals_and_preprocessor_lines(self):
        cases = [
            ('int a = 1; // b < c\n', 'int a = 1;'),
            ('x = "a < b"; y = 2;\n', 'x = ' + ' ' * 7 + '; y = 2;'),
            ('/* if (a) */ f();\n', 'f();'),
            ('#define N 5\nint n = N;\n', 'int n = N;'),
            ('auto s = R"(a == b)"; t();\n', 'auto s = ' + ' ' * 11 + '; t();'),
            ("char c = '<'; int m = 1'000;\n", "char c = " + " " * 3 + "; int m = 1'000;"),
            ('auto u = u"x" + 1;\n', 'auto u = ' + ' ' * 4 + ' + 1;'),
        ]
        for text, code in cases:
            with self.subTest(text=text):
                self.assertEqual(seed.Source("t.cpp", text).code.strip().replace("\n", " ").strip(), code)

    def test_template_brackets_and_rvalue_references_are_not_operators(self):
        text = ("std::vector<int> v;\nvoid take(Item&& item);\ntemplate <typename T> T f();\n"
                "bool same = a < b;\nbool both = a && b;\n")
        source = seed.Source("t.cpp", text)
        made = [(v.line, v.operator, v.replacement) for v in seed.generate(source, seed.Catalogue())
                if v.operator in ("relational", "logical")]
        self.assertEqual(made, [(4, "relational", "<="), (5, "logical", "||")])

    def test_a_continued_statement_is_not_taken_for_a_standalone_call(self):
        text = ("void g()\n{\n    int x = compute(1,\n        other(2));\n    done();\n"
                "    registerType<Type, std::vector<int>>();\n    below < limit;\n"
                "    return value(\n        later());\n}\n")
        source = seed.Source("t.cpp", text)
        drops = [v.original for v in seed.generate(source, seed.Catalogue()) if v.operator == "drop-call"]
        self.assertEqual(drops, ["done();", "registerType<Type, std::vector<int>>();"])


class Diffs(unittest.TestCase):
    def test_every_variant_as_a_diff_applies_with_git_and_gives_the_variant(self):
        source, variants = fixture_variants()
        with tempfile.TemporaryDirectory() as work:
            target = os.path.join(work, FIXTURE)
            os.makedirs(os.path.dirname(target))
            for variant in variants:
                with self.subTest(variant=variant.describe()):
                    with open(target, "w") as handle:
                        handle.write(source.text)
                    diff = seed.unified(variant, source)
                    run = subprocess.run(["git", "apply", "-"], cwd=work, input=diff, text=True,
                                         capture_output=True)
                    self.assertEqual(run.returncode, 0, run.stderr + diff)
                    with open(target) as handle:
                        self.assertEqual(handle.read(), variant.apply(source.text))


class TestTargets(unittest.TestCase):
    def test_every_test_is_run_for_what_it_runs_and_scripts_for_what_they_are_handed(self):
        class Graph:
            targets = {
                "core_tests": {"type": "EXECUTABLE", "artifacts": [{"path": "core/core_tests"}]},
                "ferrotune": {"type": "EXECUTABLE", "artifacts": [{"path": "app/ferrotune"}]},
                "renamed_tests": {"type": "EXECUTABLE", "artifacts": [{"path": "io/io_tests_binary"}]},
                "ferrotune_core": {"type": "STATIC_LIBRARY"},
            }
        listing = {"tests": [
            {"name": "core_tests", "command": ["/b/core/core_tests"]},
            {"name": "io_case", "command": ["/b/io/io_tests_binary", "--gtest_filter=A.B"]},
            {"name": "acceptance", "command": ["/usr/bin/bash", "/s/acceptance.sh", "/b/app/ferrotune"]},
            {"name": "install_check", "command": ["/usr/bin/bash", "/s/install-check.sh", "/b"]},
            {"name": "tool_tests", "command": ["/usr/bin/python3", "/s/test_tool.py"]},
        ]}
        self.assertEqual(seed.map_tests(Graph(), listing, "/b"), {
            "core_tests": "core_tests", "io_case": "renamed_tests", "acceptance": "ferrotune",
            "install_check": seed.EVERYTHING})


class ExclusionsFile(unittest.TestCase):
    def write(self, text):
        handle = tempfile.NamedTemporaryFile("w", suffix=".exclusions", delete=False)
        handle.write(text)
        handle.close()
        self.addCleanup(os.unlink, handle.name)
        return handle.name

    def listed(self, exclusions):
        run = run_tool("--files", FIXTURE, "--list", "--no-coverage", "--exclusions", exclusions)
        return run, [line for line in run.stdout.splitlines()]

    def test_an_excluded_variant_is_not_raised_and_the_rest_are(self):
        path = self.write("# reasons are required\n"
                          f"{FIXTURE}:14: number: the retry count's default is overwritten by every caller\n")
        run, lines = self.listed(path)
        self.assertEqual(run.returncode, 0, run.stderr)
        raised = [line for line in lines if line.startswith(FIXTURE + ":14:")]
        excluded = [line for line in lines if line.startswith("excluded " + FIXTURE + ":14:")]
        self.assertEqual(raised, [])
        self.assertEqual(len(excluded), 3)
        self.assertIn("the retry count's default is overwritten by every caller", excluded[0])
        self.assertTrue(any(line.startswith(FIXTURE + ":23: number") for line in lines))
        self.assertRegex(lines[-1], r"^seed-faults: \d+ variants, 3 excluded, 0 on lines the suite never runs$")

    def test_a_log_line_that_can_carry_an_address_is_never_excluded(self):
        path = self.write(f"{FIXTURE}:33: string: only a log text\n{FIXTURE}:26: string: a label in the fixture\n")
        run, lines = self.listed(path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"{FIXTURE}:33: string: refused", run.stderr)
        self.assertIn(f'{FIXTURE}:33: string: "could not reach" -> "Key"', lines)
        self.assertIn(f'excluded {FIXTURE}:26: string: "Key" -> "could not reach"  (a label in the fixture)', lines)
        self.assertNotIn(f"{FIXTURE}:26: string: refused", run.stderr)

    def test_an_exclusion_whose_line_moved_is_named(self):
        path = self.write(f"{FIXTURE}:14: number: kept\n{FIXTURE}:15: number: the line below holds no number\n"
                          f"{FIXTURE}:26: member: the line holds no field\n")
        run = run_tool("--check-exclusions", "--exclusions", path)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            f"{FIXTURE}:15: number: no such variant there now (the line moved or changed)",
            f"{FIXTURE}:26: member: no such variant there now (the line moved or changed)",
            "seed-faults: 3 exclusions, 2 stale"])

    def test_a_line_without_a_reason_or_with_an_unknown_operator_stops_the_tool(self):
        for text in (f"{FIXTURE}:14: number:\n", f"{FIXTURE}:14: flip: a reason\n", "no colon at all\n"):
            with self.subTest(text=text):
                run, _ = self.listed(self.write(text))
                self.assertEqual(run.returncode, 2)
                self.assertIn("seed-faults:", run.stderr)


class Selection(unittest.TestCase):
    def test_changed_lines_are_read_from_a_diff(self):
        with tempfile.TemporaryDirectory() as work:
            def git(*args):
                subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@t.invalid", *args], cwd=work,
                               check=True, capture_output=True)
            with open(os.path.join(work, "a.cpp"), "w") as handle:
                handle.write("one\ntwo\nthree\nfour\n")
            git("init", "-q")
            git("add", "a.cpp")
            git("commit", "-qm", "a")
            with open(os.path.join(work, "a.cpp"), "w") as handle:
                handle.write("one\nTWO\nthree\nfour\nfive\nsix\n")
            previous, seed.ROOT = seed.ROOT, work
            try:
                self.assertEqual(seed.changed_lines("HEAD"), {"a.cpp": {2, 5, 6}})
            finally:
                seed.ROOT = previous

    def test_tests_and_self_checks_are_not_program_sources(self):
        for path, expected in [("app/shell/AppDelegate.cpp", True), ("core/catalog/CatalogValues.h", True),
                               ("app/shell/tests/StartupTests.cpp", False), ("testsupport/LoopbackServer.cpp", False),
                               ("app/selfcheck/SmokeRun.cpp", False), ("bench/HoldBench.cpp", False),
                               ("scripts/tests/seed-faults/Fixture.cpp", False), ("README.md", False)]:
            with self.subTest(path=path):
                self.assertEqual(seed.is_program_source(path), expected)


class NeverRunLines(unittest.TestCase):
    """--unreached: each stretch of never-run lines with its reason, or named
    when it has none; an entry that matches no never-run line is stale."""

    def run_unreached(self, reasons, *extra):
        with tempfile.TemporaryDirectory() as work:
            # a.cpp: 10-12 never run (11 holds no code), 13 run, 14 and 16 never run, 20 never run;
            # b.cpp: 5 never run; c.cpp (another folder) never run at 1.
            def lines(run, never, noncode=()):
                return ([{"line_number": n, "count": 3} for n in run] + [{"line_number": n, "count": 0} for n in never]
                        + [{"line_number": n, "count": 0, "gcovr/noncode": True} for n in noncode])
            files = [{"file": "app/x/a.cpp", "lines": lines([13, 17, 18], [10, 12, 14, 16, 20], [11, 15])},
                     {"file": "app/x/b.cpp", "lines": lines([1], [5])},
                     {"file": "app/x/tests/T.cpp", "lines": lines([], [7])},
                     {"file": "core/c.cpp", "lines": lines([], [1])}]
            with open(os.path.join(work, "coverage.json"), "w") as handle:
                json.dump({"files": files}, handle)
            path = os.path.join(work, "unreached")
            with open(path, "w") as handle:
                handle.write(reasons)
            return run_tool("--unreached", "app", "--coverage-build", work, "--unreached-file", path, *extra)

    def test_every_stretch_without_a_reason_is_named_and_fails_the_check(self):
        run = self.run_unreached("# none yet\n")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "app/x/a.cpp:10-12: no reason (2 of 2 lines)",
            "app/x/a.cpp:14-16: no reason (2 of 2 lines)",
            "app/x/a.cpp:20: no reason (1 of 1 lines)",
            "app/x/b.cpp:5: no reason (1 of 1 lines)",
            "seed-faults: 6 never-run lines in app: 0 with a reason, 6 without; 0 stale entries"])

    def test_ranges_single_lines_and_whole_files_give_reasons_and_a_stale_entry_is_named(self):
        reasons = ("app/x/a.cpp:10-12: the error path of a failed read\n"
                   "app/x/a.cpp:16: only on a display without a tray\n"
                   "app/x/b.cpp:*: a fallback for an old server\n"
                   "app/x/a.cpp:13: reached since\n")
        run = self.run_unreached(reasons, "--list")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "app/x/a.cpp:10-12: the error path of a failed read",
            "app/x/a.cpp:14-16: no reason (1 of 2 lines)",
            "app/x/a.cpp:20: no reason (1 of 1 lines)",
            "app/x/b.cpp:5: a fallback for an old server",
            "app/x/a.cpp:13: no never-run line there now (reached, or the lines moved)",
            "seed-faults: 6 never-run lines in app: 4 with a reason, 2 without; 1 stale entries"])

    def test_with_every_line_explained_the_check_passes(self):
        run = self.run_unreached("app/x/a.cpp:*: unreachable here\napp/x/b.cpp:5: likewise\n")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["seed-faults: 6 never-run lines in app: 6 with a reason, 0 without; 0 stale entries"])

    def test_an_entry_without_a_reason_or_backwards_is_a_problem(self):
        for text in ("app/x/b.cpp:5:\n", "app/x/b.cpp:9-5: backwards\n", "b.cpp five: x\n"):
            with self.subTest(text=text):
                run = self.run_unreached("app/x/a.cpp:*: r\napp/x/b.cpp:5: r\n" + text)
                self.assertEqual(run.returncode, 1)
                self.assertIn("not 'path:FIRST-LAST: reason'" if "backwards" not in text
                              else "the range ends before it begins", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
