#!/usr/bin/python3
"""Checks JSON documents against a JSON schema: validate_json.py SCHEMA DOC...
Exits with the number of documents that do not validate (0: all do), the
reasons on standard error."""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    invalid = 0
    for doc_path in sys.argv[2:]:
        with open(doc_path, encoding="utf-8") as f:
            doc = json.load(f)
        errors = sorted(cls(schema).iter_errors(doc), key=lambda e: list(e.path))
        for e in errors:
            where = "/".join(str(p) for p in e.path)
            print(f"{doc_path}: {where}: {e.message}", file=sys.stderr)
        invalid += 1 if errors else 0
    return min(invalid, 100)


if __name__ == "__main__":
    sys.exit(main())
