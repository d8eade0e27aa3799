#!/usr/bin/env python3
"""Checks a hixutil-check --format=sarif document against the parts of
SARIF 2.1.0 that it uses, and against the checker's own JSON document of the
same run when one is given.

  check_sarif.py SARIF [--json JSON] [--status N] [--error TEXT]

The document must be strict UTF-8 JSON without raw control bytes, hold one
run whose driver names its rules with unique ids, and results that each
name a rule (id and index), a level, a message text and one physical
location: a URI and, where given, a start line from 1. With --json, the
results are the JSON document's diagnostics, in order, with the same text,
level, rule, line, key, expected and actual values and stops; and each
file's verdict is in the run's properties. --status: the exit code the
invocation must give; --error: the notification it must carry.
"""
import argparse
import json
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def need(condition, message):
    if not condition:
        fail(message)


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def file_uri(path):
    """The URI that the checker gives a path: see FileUri."""
    keep = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/")
    out = "".join(chr(b) if b in keep else "%%%02X" % b for b in path)
    return ("file://" if path.startswith(b"/") else "") + out


def check_structure(doc):
    need(isinstance(doc, dict), "the document is not an object")
    need(doc.get("version") == "2.1.0", "version is not 2.1.0")
    runs = doc.get("runs")
    need(isinstance(runs, list) and len(runs) == 1, "not exactly one run")
    run = runs[0]
    driver = run.get("tool", {}).get("driver")
    need(isinstance(driver, dict), "no tool.driver")
    need(driver.get("name") == "hixutil-check", "driver name")
    need(isinstance(driver.get("version"), str), "driver version")
    rules = driver.get("rules")
    need(isinstance(rules, list) and rules, "no rules")
    ids = [r.get("id") for r in rules]
    need(all(isinstance(i, str) and i for i in ids), "a rule without an id")
    need(len(set(ids)) == len(ids), "rule ids are not unique")
    for r in rules:
        text = r.get("shortDescription", {}).get("text")
        need(isinstance(text, str) and text, "rule %s without a description" % r.get("id"))
    invocations = run.get("invocations")
    need(isinstance(invocations, list) and len(invocations) == 1, "not one invocation")
    need(isinstance(invocations[0].get("executionSuccessful"), bool), "executionSuccessful")
    need(is_int(invocations[0].get("exitCode")), "exitCode")
    for note in invocations[0].get("toolExecutionNotifications", []):
        need(note.get("level") in ("error", "warning", "note"), "notification level")
        need(isinstance(note.get("message", {}).get("text"), str), "notification text")
    bases = run.get("originalUriBaseIds", {})
    for base in bases.values():
        need(base.get("uri", "").startswith("file:///") and base["uri"].endswith("/"),
             "a base URI that is not an absolute directory")
    results = run.get("results")
    need(isinstance(results, list), "no results")
    for i, res in enumerate(results):
        where = "result %d" % i
        need(res.get("ruleId") in ids, where + ": ruleId is not a rule's")
        need(is_int(res.get("ruleIndex")) and 0 <= res["ruleIndex"] < len(ids) and
             ids[res["ruleIndex"]] == res["ruleId"], where + ": ruleIndex")
        need(res.get("level") in ("error", "warning", "note"), where + ": level")
        need(isinstance(res.get("message", {}).get("text"), str) and res["message"]["text"],
             where + ": message.text")
        locations = res.get("locations")
        need(isinstance(locations, list) and len(locations) == 1, where + ": locations")
        physical = locations[0].get("physicalLocation", {})
        artifact = physical.get("artifactLocation", {})
        uri = artifact.get("uri")
        need(isinstance(uri, str) and uri, where + ": artifactLocation.uri")
        need(all(0x21 <= ord(c) < 0x7f for c in uri), where + ": a URI of raw characters")
        if not uri.startswith("file:///"):
            need(artifact.get("uriBaseId") in bases or not bases, where + ": uriBaseId")
        if "region" in physical:
            need(is_int(physical["region"].get("startLine")) and physical["region"]["startLine"] >= 1,
                 where + ": region.startLine")
    return run


def check_against_json(run, doc):
    results = run["results"]
    diagnostics = [(f, d) for f in doc["files"] for d in f["diagnostics"]]
    need(len(results) == len(diagnostics),
         "%d results for %d diagnostics" % (len(results), len(diagnostics)))
    for res, (f, d) in zip(results, diagnostics):
        where = "%s:%s: %s" % (f["file"], d["line"], d["text"])
        need(res["message"]["text"] == d["text"], where + ": message")
        need(res["level"] == d["severity"], where + ": level")
        need(res["ruleId"] == d["rule"], where + ": rule")
        physical = res["locations"][0]["physicalLocation"]
        need(physical.get("region", {}).get("startLine") == d["line"], where + ": line")
        props = res.get("properties", {})
        for name in ("key", "expected", "actual", "stops"):
            need(props.get(name) == d[name], where + ": " + name)
        if "\ufffd" not in f["file"]:
            need(physical["artifactLocation"]["uri"] == file_uri(f["file"].encode()), where + ": uri")
    files = run.get("properties", {}).get("files")
    need([(x["file"], x["role"], x["verdict"]) for x in files] ==
         [(x["file"], x["role"], x["verdict"]) for x in doc["files"]], "the files' verdicts")
    need(run["properties"].get("status") == doc["status"], "status")
    need(run["invocations"][0]["exitCode"] == doc["status"], "exit code")


def load(path):
    raw = open(path, "rb").read()
    need(not any(b < 0x20 and b not in (0x0A,) for b in raw), path + ": raw control bytes")
    try:
        return json.loads(raw.decode("utf-8"))  # strict UTF-8
    except (UnicodeDecodeError, ValueError) as e:
        fail("%s: %s" % (path, e))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sarif")
    parser.add_argument("--json")
    parser.add_argument("--status", type=int)
    parser.add_argument("--error")
    args = parser.parse_args()
    run = check_structure(load(args.sarif))
    invocation = run["invocations"][0]
    if args.status is not None:
        need(invocation["exitCode"] == args.status, "exit code %s" % invocation["exitCode"])
        need(invocation["executionSuccessful"] == (args.status != 2), "executionSuccessful")
    if args.error is not None:
        texts = [n["message"]["text"] for n in invocation.get("toolExecutionNotifications", [])]
        need(texts == [args.error], "notifications %r" % texts)
    if args.json:
        check_against_json(run, load(args.json))
    print("PASS: %d results" % len(run["results"]))


main()
