#!/usr/bin/env python3
"""Raw CDR dumps for the decoder's tests, the demo and the benchmark.

Records are encoded by the small BER encoder below (Python standard library
only, written apart from the project's own codec), and the rows the decoder
must write are worked out here as well, from the record octets by the rules
of the field type codes, so that the tests compare the program with an
expectation made outside it.

    python3 tests/cdr_fixtures.py            # rewrites tests/data/
    python3 tests/cdr_fixtures.py --bench DIR --lines 10000
                                             # one big raw file in DIR
    python3 tests/cdr_fixtures.py --export-reports < requests.json
                                             # the collector's version-1 reports
    python3 tests/cdr_fixtures.py --definition-columns < definition.tsv
                                             # the collector's hourly table columns
    python3 tests/cdr_fixtures.py --collector-ring msc 1 40 1
                                             # an element's ring and the rows collected

Everything under tests/data/ is made by this script; edit the script, not
the data.
"""
import argparse
import binascii
import datetime
import itertools
import json
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")

# ---------------------------------------------------------------- BER


def identifier(tag, cls=0x80, constructed=False):
    first = cls | (0x20 if constructed else 0)
    if tag < 31:
        return bytes([first | tag])
    groups = []
    while True:
        groups.insert(0, tag & 0x7F)
        tag >>= 7
        if not tag:
            break
    return bytes([first | 0x1F] + [g | 0x80 for g in groups[:-1]] + [groups[-1]])


def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def prim(tag, value, cls=0x80):
    """A primitive TLV (context-specific unless cls says otherwise)."""
    return identifier(tag, cls) + length(len(value)) + value


def cons(tag, *children, cls=0x80):
    """A constructed TLV holding the children in order."""
    value = b"".join(children)
    return identifier(tag, cls, True) + length(len(value)) + value


def int_octets(v):
    """Minimal two's-complement octets of an integer."""
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return v.to_bytes(n, "big", signed=True)


def integer(tag, v, cls=0x80):
    return prim(tag, int_octets(v), cls)


def serial(v, octets=None):
    """The stored record's serial number: a universal INTEGER."""
    body = octets if octets is not None else int_octets(v)
    return prim(2, body, cls=0x00)


def tbcd(digits):
    """Digits packed low nibble first, odd count filled with F."""
    if len(digits) % 2:
        digits += "F"
    return bytes(int(digits[i + 1], 16) << 4 | int(digits[i], 16) for i in range(0, len(digits), 2))


def stamp(text):
    """BCD time stamp YYMMDDhhmmss followed by the UTC offset +0800."""
    return bytes.fromhex(text) + b"+\x08\x00"


# ---------------------------------------------------------------- expected texts
# What the server hands back for a column, as it appears in a CSV row.

def hexup(octets):
    return binascii.hexlify(octets).decode().upper()


def tbcd_text(octets):
    digits = "".join("%X%X" % (b & 0x0F, b >> 4) for b in octets)
    for stop in "FE":
        if stop in digits:
            digits = digits[: digits.index(stop)]
    return digits


def datetime_text(octets):
    """A type-3 value as the server stores it (two-digit years 00-69: 20xx)."""
    yy, mm, dd, h, m, s = ("%02x" % b for b in octets[:6])
    year = int(yy)
    year += 2000 if year < 70 else 1900
    return "%04d-%s-%s %s:%s:%s" % (year, mm, dd, h, m, s)


def csv_escape(text):
    """The server's SELECT ... INTO OUTFILE escaping, default options."""
    out = []
    for c in text:
        if c in "\\\t\n":
            out.append("\\" + c)
        elif c == "\0":
            out.append("\\0")
        else:
            out.append(c)
    return "".join(out)


NULL = None  # a column the server hands back as NULL ("\N")

# ---------------------------------------------------------------- scenarios


class Field:
    def __init__(self, name, type_, paths, optional=1, width=20):
        self.name, self.type, self.paths = name, type_, paths
        self.optional, self.width = optional, width


class Line:
    """One raw line: serial + record octets, its line end, and the CSV texts
    of the fields that the decoder must write for it (by field name; missing
    names are NULL). expect=None: the record yields no row."""

    def __init__(self, serial_tlv, record, end="\n", expect=None, instance=None):
        self.octets = serial_tlv + record
        # The decoder finds the record two octets after the serial's value.
        self.serial_len = len(serial_tlv)
        self.end = end
        self.expect = expect
        if instance is None:
            instance = int.from_bytes(serial_tlv[2:], "big", signed=True) & 0x7FFFFFFF
        self.instance = instance

    def text(self):
        return hexup(self.octets) + self.end


class Scenario:
    def __init__(self, name, fields, files, cdr_type="cdrFromMSC", table="mscCdrDefine",
                 tags=(1,), window=("2009_03_15_00", "2009_03_15_23"), status=0,
                 stdout=None, stdout_prefix=None, extra_columns="", check=None,
                 rows=True, outputs=True):
        self.name, self.fields, self.files = name, fields, files
        self.cdr_type, self.table, self.tags, self.window = cdr_type, table, tags, window
        self.status, self.stdout, self.stdout_prefix = status, stdout, stdout_prefix
        # rows=False: the output files are made but stay empty; outputs=False:
        # the run ends before any output file is made.
        self.extra_columns, self.check, self.rows, self.outputs = extra_columns, check, rows, outputs


def definition_sql(table, tags, fields, extra_columns=""):
    cols = ["fieldName VARCHAR(200) NOT NULL", "type INT NOT NULL DEFAULT 0",
            "optional INT NOT NULL DEFAULT 1", "width INT NOT NULL DEFAULT 0"]
    cols += ["tag%d VARCHAR(200) NOT NULL DEFAULT ''" % t for t in tags]
    if extra_columns:
        cols.append(extra_columns)
    cols.append("fileOrder INT NOT NULL DEFAULT 0")
    sql = ["DROP TABLE IF EXISTS CDR_DB.%s;" % table,
           "CREATE TABLE CDR_DB.%s (%s) DEFAULT CHARSET=latin1;" % (table, ", ".join(cols))]
    for order, f in enumerate(fields, 1):
        names = ["fieldName", "type", "optional", "width", "fileOrder"]
        values = ["'%s'" % f.name.replace("\\", "\\\\").replace("'", "\\'"), str(f.type),
                  str(f.optional), str(f.width), str(order)]
        for t in tags:
            names.append("tag%d" % t)
            values.append("'%s'" % f.paths.get(t, ""))
        sql.append("INSERT INTO CDR_DB.%s (%s) VALUES (%s);" % (table, ",".join(names), ",".join(values)))
    return "\n".join(sql) + "\n"


def temp_columns(fields, report=False):
    """The column text of the temp table, as the create statement carries it."""
    def coltype(f):
        t = f.type
        varchar = "TEXT" if f.width > 254 else "VARCHAR(%d)" % f.width
        if t == 0:
            return "VARCHAR(11)" if report else varchar
        if t in (1, 6, 8, 25):
            return "int(%d)" % f.width
        if t in (2, 4, 7, 24, 26, 40, 41):
            return varchar
        if t == 3:
            return "DATETIME DEFAULT '0000-00-00 00:00:00'"
        if t == 5:
            return "VARCHAR(20)"
        if t in (9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23):
            return "TEXT"
        if t == 21:
            return "VARCHAR(3)"
        return ""
    text = "key_sys_id tinyint(2) DEFAULT '0' NOT NULL,instance int(4) DEFAULT '0' NOT NULL,"
    for f in fields:
        text += "`%s` %s%s," % (f.name, coltype(f), " NOT NULL" if f.optional == 0 else "")
    return text + "srcCode TEXT,PRIMARY KEY (key_sys_id, instance, releaseTime));"


def key_sys_id(raw_name, cdr_name):
    c = raw_name[raw_name.index(cdr_name) + len(cdr_name)]
    return str(int(c)) if c.isdigit() else "0"  # a tinyint column takes a digit or 0


def date_part(raw_name):
    stem = raw_name[:-4]
    return stem[stem.index("_") + 1:]


def cdr_name_of(cdr_type):
    # An unknown type has no table name: it never gets as far as a file.
    return {"cdrFromMSC": "cdrFromMSC", "cdrFromPPS": "cdrFromPPS", "cdrFromMSCqmt": "cdrFromMSC"}.get(cdr_type, "\0")


def expected_rows(sc, raw_name, lines):
    """The CSV chunk one raw file adds, in the temp table's key order."""
    cdr_name = cdr_name_of(sc.cdr_type)
    key = key_sys_id(raw_name, cdr_name)
    rows = []
    for ln in lines:
        if ln.expect is None:
            continue
        instance = ln.instance
        cells = [key, str(instance)]
        for f in sc.fields:
            v = ln.expect.get(f.name, NULL)
            cells.append("\\N" if v is NULL or v == "0000-00-00 00:00:00" else csv_escape(v))
        src = ln.text()[2 * ln.serial_len:]
        end = "\r\n" if src.endswith("\r\n") else "\n"
        body = src[: -len(end)] if src.endswith(end) else src
        cells.append(csv_escape(body))
        rows.append(((int(key), instance, ln.expect.get("releaseTime") or ""), "\t".join(cells) + end))
    rows.sort(key=lambda r: r[0])
    return "".join(r[1] for r in rows)


def write(path, data, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode + ("b" if isinstance(data, bytes) else ""), **({} if isinstance(data, bytes) else {"newline": ""})) as f:
        f.write(data)


def emit(sc):
    base = os.path.join(DATA, "decoder", sc.name)
    write(os.path.join(base, "setup.sql"), definition_sql(sc.table, sc.tags, sc.fields, sc.extra_columns))
    write(os.path.join(base, "args"), "%s\n%s\n%s\n" % (sc.cdr_type, sc.window[0], sc.window[1]))
    outputs = []
    cdr_name = cdr_name_of(sc.cdr_type)
    for raw_name, lines in sc.files.items():
        data = "".join(ln.text() if isinstance(ln, Line) else ln for ln in lines)
        write(os.path.join(base, "raw", raw_name), data.encode("latin-1"))
        if not sc.outputs or cdr_name not in raw_name or sc.cdr_type == "cdrFromMSCqmt" or "_" not in raw_name:
            continue
        date = date_part(raw_name)
        if not sc.window[0] <= date <= sc.window[1]:
            continue
        out = "%s_%s.csv" % (cdr_name, date)
        outputs.append("%s\t%s\n" % (out, raw_name))
        chunk = expected_rows(sc, raw_name, [ln for ln in lines if isinstance(ln, Line)]) if sc.rows else ""
        write(os.path.join(base, "expect", "rows", raw_name), chunk.encode("latin-1"))
    write(os.path.join(base, "expect", "outputs"), "".join(outputs))
    write(os.path.join(base, "expect", "status"), "%d\n" % sc.status)
    head = "Decoding %s from %s to %s\n" % (sc.cdr_type, sc.window[0], sc.window[1])
    if sc.stdout_prefix is not None:
        write(os.path.join(base, "expect", "stdout_prefix"), (head + sc.stdout_prefix).encode("latin-1"))
    else:
        write(os.path.join(base, "expect", "stdout"), (head + (sc.stdout or "")).encode("latin-1"))
    if sc.check:
        query, answer = sc.check
        write(os.path.join(base, "check.sql"), query + "\n")
        write(os.path.join(base, "expect", "check"), answer.encode("latin-1"))


# The small definition most scenarios use: records of tag 1.
def small_fields():
    return [Field("f1", 1, {1: "1.0"}, width=4), Field("f2", 2, {1: "1.0"}),
            Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]


ZERO = "0000-00-00 00:00:00"
REC_7 = bytes.fromhex("A103800107")          # record [1] { [0] 07 }
RAW = "cdrFromMSC1_2009_03_15_10.csv"


def small(serial_no, value=7, release=None, end="\n", tag=1):
    """A record of tag `tag` with f1 = value and an optional release time."""
    parts = [integer(0, value)]
    if release:
        parts.append(prim(1, stamp(release)))
    rec = cons(tag, *parts)
    expect = {"f1": str(value), "f2": hexup(int_octets(value)),
              "releaseTime": datetime_text(bytes.fromhex(release)) if release else ZERO}
    return Line(serial(serial_no), rec, end=end, expect=expect)


def all_type_fields():
    """One field per field type code that has a column type, each in its own
    tag of record [1], and the values that the server hands back."""
    spec = [
        # name, type, width, value TLV content builder, expected CSV text
        ("t0", 0, 10, prim(0, b"hello\x00tail"), "hello"),
        ("t1", 1, 4, integer(1, 300), "300"),
        ("t1neg", 1, 4, integer(2, -5), "-5"),
        ("t2", 2, 20, prim(3, b"\x0a\xff"), "0AFF"),
        ("t3", 3, 0, prim(4, stamp("090315102030")), "2009-03-15 10:20:30"),
        ("t3bad", 3, 0, prim(5, b"\xff" * 6), ZERO),
        ("t4", 4, 20, prim(6, bytes.fromhex("912143F5")), "12345"),
        ("t5int", 5, 0, cons(7, integer(0, 7)), "7"),
        ("t5str", 5, 0, cons(8, integer(0, -1), prim(1, b"ROUTEA")), "ROUTEA"),
        ("t6", 6, 4, cons(9, prim(2, b"\x11")), "17"),
        ("t6p3", 6, 4, cons(10, prim(3, b"\x21")), "33"),
        ("t6empty", 6, 4, cons(11, prim(2, b""), prim(3, b"\x21")), NULL),
        ("t7", 7, 20, prim(12, bytes.fromhex("91ABCD")), "ABCD"),
        ("t7one", 7, 20, prim(13, b"\x91"), ""),
        ("t8", 8, 6, cons(14, integer(0, -1), integer(2, 5)), "5"),
        ("t9", 9, 0, cons(15, integer(0, 1), integer(1, 10)), "00001 00010"),
        ("t10", 10, 0, prim(16, b"\x01"), ""),
        ("t15", 15, 0, prim(17, bytes.fromhex("335984")), "[33][59][84]"),
        ("t21", 21, 3, prim(18, b"\x01"), ""),
        ("t23", 23, 0, cons(19, integer(2, 4)), "09 04"),
        ("t24", 24, 20, prim(20, bytes.fromhex("2143")), "1234"),
        ("t25", 25, 10, prim(21, b"\xff\xfe"), "65534"),
        ("t25none", 25, 10, prim(22, b""), "0"),
        ("t25five", 25, 10, prim(23, b"\x01\x02\x03\x04\x05"), "0"),  # empty text into an int column
        ("t26", 26, 20, prim(24, b"\x12\x34"), "1234"),
        ("t40", 40, 20, prim(25, tbcd("460001")), "460001"),
        ("t41rm", 41, 20, cons(26, prim(1, b"\x91" + tbcd("1234"))), "RM:1234"),
        ("t41fw", 41, 20, cons(27, prim(2, b"\x81" + tbcd("123"))), "FW:123"),
        ("t1abs", 1, 4, None, NULL),
        ("t1req", 1, 4, None, "0"),  # NOT NULL int left out: the column's implicit 0
    ]
    fields, children, expect = [], [], {}
    for i, (name, type_, width, tlv_, text) in enumerate(spec):
        fields.append(Field(name, type_, {1: "1.%d" % (i + 1 if tlv_ is None else tlv_[0] & 0x1F)},
                            optional=0 if name == "t1req" else 1, width=width))
        if tlv_ is None:
            fields[-1].paths = {1: "1.%d" % (40 + i)}
        else:
            children.append(tlv_)
        expect[name] = text
    fields.append(Field("releaseTime", 3, {1: "1.28"}, optional=0, width=0))
    children.append(prim(28, stamp("090315235959")))
    expect["releaseTime"] = "2009-03-15 23:59:59"
    return fields, cons(1, *children), expect


def scenarios():
    sc = []
    f = small_fields()

    # The worked example: 020105A103800107 and its line end.
    line = Line(serial(5), REC_7, expect={"f1": "7", "f2": "07", "releaseTime": ZERO})
    assert line.text() == "020105A103800107\n"
    sc.append(Scenario("worked_example", f, {RAW: [line]}))

    # Serial numbers: the top bit dropped, a negative one, five octets.
    sc.append(Scenario("serial_numbers", f, {RAW: [
        Line(serial(0, bytes.fromhex("80000001")), REC_7, instance=1,
             expect={"f1": "7", "f2": "07", "releaseTime": ZERO}),
        Line(serial(0, b"\xff"), REC_7, instance=0x7FFFFFFF,
             expect={"f1": "7", "f2": "07", "releaseTime": ZERO}),
        Line(serial(0, bytes.fromhex("0100000009")), REC_7, instance=9,
             expect={"f1": "7", "f2": "07", "releaseTime": ZERO}),
    ]}))

    # The window takes both bounds and nothing outside; other names are skipped.
    files = {}
    for n, date in enumerate(["2009_03_14_23", "2009_03_15_00", "2009_03_15_10", "2009_03_15_23",
                              "2009_03_16_00"]):
        files["cdrFromMSC1_%s.csv" % date] = [small(n + 1)]
    files["cdrFromPPS1_2009_03_15_10.csv"] = [small(9)]
    files["cdrFromMSC9.csv"] = [small(9)]
    files["notes.txt"] = ["just a note\n"]
    sc.append(Scenario("window", f, files))

    # Two raw files of one date append into one CSV, each with its key_sys_id.
    sc.append(Scenario("two_files_one_date", f, {
        "cdrFromMSC1_2009_03_15_10.csv": [small(1), small(2)],
        "cdrFromMSC2_2009_03_15_10.csv": [small(1), small(3)],
    }))

    # Line ends: CR LF kept, a last line without one still ends its row.
    sc.append(Scenario("line_ends", f, {
        "cdrFromMSC1_2009_03_15_10.csv": [small(1, end="\r\n"), small(2, end="\r\n"), small(3, end="")],
        "cdrFromMSC2_2009_03_15_10.csv": [small(4, end="")],
    }))

    # Record tags: 31 in the high-tag form, 33 beyond the columns, 5 without a column.
    ft = [Field("f1", 1, {1: "1.0", 31: "31.0"}, width=4), Field("f2", 2, {1: "1.0", 31: "31.0"}),
          Field("releaseTime", 3, {1: "1.1", 31: "31.1"}, optional=0, width=0)]
    rec31 = cons(31, integer(0, 8))
    assert rec31[:2] == b"\xbf\x1f"
    rec33 = cons(33, integer(0, 9))
    assert rec33[:2] == b"\xbf\x21"
    sc.append(Scenario("record_tags", ft, {RAW: [
        small(1),
        Line(serial(2), rec31, expect={"f1": "8", "f2": "08", "releaseTime": ZERO}),
        Line(serial(3), rec33, expect=None),
        Line(serial(4), cons(5, integer(0, 9)), expect={"releaseTime": ZERO}),
    ]}, tags=(1, 31)))

    # Quotes, backslashes, tabs and line ends in record data and file names.
    fq = [Field("txt", 0, {1: "1.0"}, width=200), Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]
    nasty = b"O'Brien \\ \"x\"\ty\nz\rw \xe9"
    rows = [Line(serial(1), cons(1, prim(0, nasty)), expect={"txt": nasty.decode("latin-1"), "releaseTime": ZERO}),
            Line(serial(2), cons(1, prim(0, b"\\N")), expect={"txt": "\\N", "releaseTime": ZERO}),
            Line(serial(3), cons(1, prim(0, b"cut\x00here")), end="\t\n",
                 expect={"txt": "cut", "releaseTime": ZERO})]
    sc.append(Scenario("quoting", fq, {
        "cdrFromMSC'_2009_03_15_10.csv": rows,
        "cdrFromMSC\\_2009_03_15_11.csv": [Line(serial(4), cons(1, prim(0, b"a'b")), expect={"txt": "a'b", "releaseTime": ZERO})],
        "cdrFromMSC3_2009_03_15_1'.csv": [Line(serial(5), cons(1, prim(0, b"c\\d")), expect={"txt": "c\\d", "releaseTime": ZERO})],
    }))

    # Lines far over 2047 characters; values over 256 octets are cut to 256.
    fl = [Field("big", 0, {1: "1.0"}, width=3000), Field("hex", 2, {1: "1.2"}, width=1000),
          Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]
    big = bytes(0x41 + i % 26 for i in range(3200))
    long_hex = bytes(i % 256 for i in range(300))
    line = Line(serial(1), cons(1, prim(0, big), prim(2, long_hex)),
                expect={"big": big[:256].decode(), "hex": hexup(long_hex[:256]), "releaseTime": ZERO})
    assert len(line.text()) > 3 * 2047
    sc.append(Scenario("long_lines", fl, {RAW: [line, Line(serial(2), REC_7, expect={"big": "\x07", "releaseTime": ZERO})]}))

    # Every field type code with a column type, through the server.
    fa, rec, expect = all_type_fields()
    sc.append(Scenario("field_types", fa, {RAW: [Line(serial(1), rec, expect=expect)]}))

    # A field type without a column type: the create fails; its statement
    # shows every column type.
    for name, bad in (("no_column_type_30", 30), ("no_column_type_neg", -1), ("no_column_type_42", 42)):
        fb = fa + [Field("odd", bad, {1: "1.29"})]
        sc.append(Scenario(name, fb, {RAW: [small(1)]}, status=255, outputs=False, stdout=(
            "[ERROR][create_temp_table]:Fail to create table 'CDR_DB.cdrFromMSC_temp'\n"
            "CREATE TABLE IF NOT EXISTS CDR_DB.cdrFromMSC_temp (" + temp_columns(fb))))
    fn = [Field("f1", 1, {1: "1.0"}, width=4)]
    sc.append(Scenario("no_release_time", fn, {RAW: [small(1)]}, status=255, outputs=False, stdout=(
        "[ERROR][create_temp_table]:Fail to create table 'CDR_DB.cdrFromMSC_temp'\n"
        "CREATE TABLE IF NOT EXISTS CDR_DB.cdrFromMSC_temp (" + temp_columns(fn))))

    # Same key_sys_id, serial and releaseTime twice: the second INSERT fails.
    sc.append(Scenario("duplicate_key", f, {RAW: [small(5, release="090315102030"), small(6),
                                                 small(5, value=8, release="090315102030")]},
                       status=255, rows=False,
                       stdout_prefix="[ERROR:1062][insert_sql_comm]:Excute fail, INSERT INTO CDR_DB.cdrFromMSC_temp",
                       check=("SELECT key_sys_id, instance, f1 FROM CDR_DB.cdrFromMSC_temp ORDER BY instance",
                              "1\t5\t7\n1\t6\t7\n")))

    # Lines that are not records: nothing of the file is written out.
    sc.append(Scenario("decode_fail_empty_line", f, {RAW: [small(1), "\n", small(2)]}, status=1, rows=False,
                       stdout="[ERROR]:fail to Decode cdr data before get serial numberat file %s:2!\n" % RAW))
    sc.append(Scenario("decode_fail_not_hex", f, {RAW: [small(1), "hello world\n"]}, status=1, rows=False,
                       stdout="[ERROR]:fail to Decode cdr data before get serial numberat file %s:2!\n" % RAW))
    sc.append(Scenario("decode_fail_record", f, {RAW: [small(1), "020102A10580\n"]}, status=1, rows=False,
                       stdout="[ERROR]:fail to decode cdr data after get serial number at file %s:2!\n" % RAW))
    sc.append(Scenario("decode_fail_serial_only", f, {RAW: [small(1), "020102"]}, status=1, rows=False,
                       stdout="[ERROR]:fail to decode cdr data after get serial number at file %s:2!\n" % RAW))

    # Arguments.
    sc.append(Scenario("last_before_first", f, {RAW: [small(1)]}, window=("2009_03_15_23", "2009_03_15_00"),
                       status=1, outputs=False, stdout="[ERROR]:set date time in config file is wrong!"))
    for bad in ("cdrFromMSCx", "cdrfrommsc"):
        sc.append(Scenario("unknown_type_" + bad, f, {RAW: [small(1)]}, cdr_type=bad, outputs=False, status=1,
                           stdout="[Error] We can not decode this type %s" % bad))

    # Definition tables: only tagN columns with digits count; N above 31 and
    # more than 127 fields are refused; names must be fit for SQL.
    sc.append(Scenario("tag_like_columns", f, {RAW: [small(1)]},
                       extra_columns="tagFlag INT NOT NULL DEFAULT 0, tagNote VARCHAR(10), tag1x VARCHAR(10)"))
    sc.append(Scenario("tag_out_of_range", f, {RAW: [small(1)]}, tags=(1, 32), status=255, outputs=False,
                       stdout="[ERR][load_cdr_def]:The tag value define in mscCdrDefine is out of range[32 >= 32]\n"))
    # The server lists tag columns whatever their case.
    sc.append(Scenario("tag_upper_case", f, {RAW: [small(1)]}, extra_columns="TAG32 VARCHAR(10)",
                       status=255, outputs=False,
                       stdout="[ERR][load_cdr_def]:The tag value define in mscCdrDefine is out of range[32 >= 32]\n"))
    # A refused definition names its table and the field.
    for name, bad, what in (("bad_name_space", "f1 INT, x", "is not a valid column name"),
                            ("bad_name_quote", "f1'", "is not a valid column name"),
                            ("bad_name_empty", "", "is not a valid column name"),
                            ("bad_name_long", "f" * 64, "is longer than 63 characters")):
        sc.append(Scenario("field_" + name, f + [Field(bad, 1, {1: "1.5"})], {RAW: [small(1)]},
                           status=255, outputs=False,
                           stdout="[ERR][load_cdr_def]:The field name '%s' in mscCdrDefine %s\n" % (bad, what)))
    sc.append(Scenario("field_name_longest", f + [Field("f" * 63, 1, {1: "1.5"})], {RAW: [small(1)]}))
    long_path = "1.5" + ".1" * 10
    assert len(long_path) == 23
    sc.append(Scenario("field_tag_path_longest", f + [Field("f5", 1, {1: long_path})], {RAW: [small(1)]}))
    sc.append(Scenario("field_tag_path_too_long", f + [Field("f5", 1, {1: long_path + "0"})], {RAW: [small(1)]},
                       status=255, outputs=False, stdout=(
                           "[ERR][load_cdr_def]:The tag1 path of field f5 in mscCdrDefine is longer than 23 "
                           "characters\n")))
    # Names the server reserves are columns all the same.
    fw = [Field("order", 1, {1: "1.0"}, width=4), Field("key", 2, {1: "1.0"}),
          Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]
    sc.append(Scenario("field_reserved_words", fw, {RAW: [
        Line(serial(1), REC_7, expect={"order": "7", "key": "07", "releaseTime": ZERO}),
        Line(serial(2), cons(1, integer(0, 9), prim(1, stamp("090315102030"))),
             expect={"order": "9", "key": "09", "releaseTime": "2009-03-15 10:20:30"})]}))
    many = [Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)] + \
           [Field("x%03d" % i, 10, {1: "1.%d" % (i + 2)}) for i in range(126)]
    sc.append(Scenario("fields_127", many, {RAW: [Line(serial(1), REC_7, expect={"releaseTime": ZERO})]}))
    sc.append(Scenario("fields_128", many + [Field("x999", 10, {1: "1.0"})], {RAW: [small(1)]}, status=255, outputs=False,
                       stdout="[ERR][load_cdr_def]:The field count define in mscCdrDefine is out of range [128 >= 128]\n"))

    # Report mode reads the cdrFromMSC files into cdrFromMSC_temp; a
    # definition without the report's filter columns makes the count query
    # fail, so no report is written.
    fr = [Field("name0", 0, {1: "1.0"}, width=40), Field("location", 9, {1: "1.2"}),
          Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]

    def loc_line(n, lac, ci):
        return Line(serial(n), cons(1, prim(0, b"ABCDEFGHIJKLMNOP"), cons(2, integer(0, lac), integer(1, ci))),
                    expect={"releaseTime": ZERO})
    qmt_files = {RAW: [loc_line(1, 12345678, 123456), loc_line(2, 1, 10)],
                 "cdrFromPPS1_2009_03_15_10.csv": ["not a record\n"]}
    sc.append(Scenario("report_mode_other_definition", fr, qmt_files, cdr_type="cdrFromMSCqmt",
                       table="mscCdrDefine_qmt1", stdout=(
                           "[ERR 1054][create_dat_for_qmt1]:SELECT * FROM CDR_DB.cdrFromMSC_temp WHERE "
                           "recordType='6' OR recordType='7' OR callDuration<>0 AND callDuration IS NOT NULL\n")))
    # The filter's columns are there, but not the report's 27: refused
    # before any report is made, naming the definition.
    f3 = [Field("recordType", 1, {1: "1.0"}, width=4), Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0),
          Field("callDuration", 1, {1: "1.2"}, width=10)]
    calls = [Line(serial(n), cons(1, integer(0, 1), prim(1, stamp("0903151020%02d" % n)), integer(2, 30 + n)),
                  expect={"releaseTime": ZERO}) for n in (1, 2)]
    sc.append(Scenario("report_mode_definition_not_27", f3, {RAW: calls, "cdrFromMSC2_2009_03_15_11.csv": calls},
                       cdr_type="cdrFromMSCqmt", table="mscCdrDefine_qmt1", stdout=(
                           "[ERR][create_dat_for_qmt1]:The report definition mscCdrDefine_qmt1 has 3 fields, "
                           "not 27\n" * 2)))
    qmt_files = {RAW: qmt_files[RAW] + [loc_line(2, 1, 10)]}
    sc.append(Scenario("report_mode_temp_table", fr, qmt_files, cdr_type="cdrFromMSCqmt",
                       table="mscCdrDefine_qmt1", status=255,
                       stdout_prefix="[ERROR:1062][insert_sql_comm]:Excute fail, INSERT INTO CDR_DB.cdrFromMSC_temp",
                       check=("SELECT instance, name0, location FROM CDR_DB.cdrFromMSC_temp ORDER BY instance",
                              "1\tABCDEFGHIJK\t12345678 12\n2\tABCDEFGHIJK\t00001 00010\n")))

    # Prepaid records through their own definition table.
    fp = [Field("recordType", 1, {0: "0.0", 2: "2.0"}, width=4), Field("subscriberNumber", 4, {0: "0.2", 2: "2.2"}),
          Field("releaseTime", 3, {0: "0.5", 2: "2.3"}, optional=0, width=0),
          Field("chargeAmount", 25, {0: "0.7", 2: "2.4"}, width=10)]
    pps_call = cons(0, integer(0, 0), prim(2, b"\x91" + tbcd("8613800001111")), prim(5, stamp("090315101500")),
                    prim(7, b"\x01\xf4"))
    pps_recharge = cons(2, integer(0, 2), prim(2, b"\x91" + tbcd("8613800002222")), prim(3, stamp("090315110000")),
                        prim(4, b"\x27\x10"))
    sc.append(Scenario("pps", fp, {"cdrFromPPS1_2009_03_15_10.csv": [
        Line(serial(1), pps_call, expect={"recordType": "0", "subscriberNumber": "8613800001111",
                                          "releaseTime": "2009-03-15 10:15:00", "chargeAmount": "500"}),
        Line(serial(2), pps_recharge, expect={"recordType": "2", "subscriberNumber": "8613800002222",
                                              "releaseTime": "2009-03-15 11:00:00", "chargeAmount": "10000"}),
    ], RAW: [small(1)]}, cdr_type="cdrFromPPS", table="ppsCdrDefine", tags=(0, 2)))
    return sc


# ---------------------------------------------------------------- field rules
# Cases for cdr_code_parse alone: (type code, record [1] holding the value
# TLV at tag 1, the text the rule gives). Path is always 1.1.

def field_rule_cases():
    v = lambda content: cons(1, prim(1, content))           # value octets at 1.1
    c = lambda *kids: cons(1, cons(1, *kids))               # children of 1.1
    no = cons(1, prim(2, b"\x00"))                          # 1.1 absent
    cases = [
        (0, v(b"hello\x00tail"), "hello"), (0, v(b"\x00abc"), ""), (0, v(b""), "NULL"),
        (1, v(int_octets(300)), "300"), (1, v(int_octets(-5)), "-5"), (1, v(b""), "0"), (1, no, "NULL"),
        (1, v(bytes.fromhex("0100000005")), "5"),
        (2, v(b"\x0a\xff"), "0AFF"), (2, v(b""), "NULL"), (2, v(bytes(range(256)) + b"\x01" * 44), hexup(bytes(range(256)))),
        (3, v(stamp("090315102030")), "09-03-15 10:20:30"), (3, v(bytes.fromhex("090315")), "09-03-15 00:00:00"),
        (3, v(b""), "NULL"),
        (4, v(bytes.fromhex("912143F5")), "12345"), (4, v(bytes.fromhex("9121E3")), "123"), (4, v(b"\x91"), ""),
        (4, v(b""), "NULL"),
        (5, c(integer(0, 7)), "7"), (5, c(integer(0, -1), prim(1, b"ROUTEA")), "ROUTEA"),
        (5, c(prim(1, b"R2")), "R2"), (5, c(integer(0, -1)), "NULL"), (5, c(integer(0, 0)), "0"),
        (6, c(prim(2, b"\x11")), "17"), (6, c(prim(3, b"\x21")), "33"), (6, c(prim(2, b""), prim(3, b"\x21")), "NULL"),
        (6, c(prim(2, b"\xff\x01")), "255"), (6, c(prim(4, b"\x01")), "NULL"),
        (7, v(bytes.fromhex("91ABCD")), "ABCD"), (7, v(b"\x91"), ""), (7, v(b""), "NULL"),
        (8, c(integer(0, 3)), "3"), (8, c(integer(0, -1), integer(2, 5)), "5"), (8, c(integer(4, 6)), "6"),
        (8, c(integer(0, -1), integer(1, -2)), "NULL"), (8, c(prim(9, b"\x01")), "NULL"),
        (9, c(integer(0, 1), integer(1, 10)), "00001 00010"), (9, c(integer(0, 1)), "NULL"),
        (9, c(integer(0, 12345678), integer(1, -3)), "12345678 -0003"),
        (15, v(bytes.fromhex("33598401")), "[33][59][84]"), (15, v(bytes.fromhex("3359")), "[33][59][00]"),
        (15, v(b""), "NULL"),
        (21, v(b"\x01"), ""),
        (23, c(integer(0, 1)), "07 01"), (23, c(integer(3, 12)), "10 12"), (23, c(integer(1, -3)), "08 -3"),
        (23, c(prim(9, b"\x01")), "NULL"),
        (24, v(bytes.fromhex("2143")), "1234"), (24, v(bytes.fromhex("21F3")), "123"), (24, v(b""), "NULL"),
        (25, v(b"\xff\xfe"), "65534"), (25, v(b""), "0"), (25, v(bytes(5)), ""), (25, v(b"\xff" * 4), "4294967295"),
        (25, no, "NULL"),
        (26, v(b"\x12\x34"), "1234"),
        (40, v(tbcd("460001")), "460001"),
        (41, c(prim(1, b"\x91" + tbcd("1234"))), "RM:1234"), (41, c(prim(2, b"\x81" + tbcd("123"))), "FW:123"),
        (41, c(prim(1, b""), prim(2, b"\x81" + tbcd("9"))), "FW:9"), (41, c(prim(3, b"\x01")), "NULL"),
    ]
    for t in list(range(10, 15)) + list(range(16, 21)) + [22, 27, 33, 39, -1, 42, 127]:
        cases.append((t, v(b"\x01"), ""))
    return cases


def emit_field_rules():
    lines = ["# type\trecord hex (path 1.1)\texpected text\n"]
    for t, rec, text in field_rule_cases():
        lines.append("%d\t%s\t%s\n" % (t, hexup(rec), text))
    write(os.path.join(DATA, "field_rules.tsv"), "".join(lines))


# The collector's SQL texts of fields (cdr_parse): the decoder's cases
# written as the collector writes them, and the collector's own rules.

def collector_escape(text):
    """The collector's escaping of a text it quotes: quotes and backslashes
    doubled, cut at 255 characters without splitting a pair."""
    return collector_cut(text).replace("\\", "\\\\").replace("'", "''")


def collector_sql_text(t, rec, text):
    """The collector's text of a decoder case: a comma and the value,
    numbers bare, texts quoted, NULL for no value (an empty integer too)."""
    if text == "NULL" or (t == 1 and rec == cons(1, prim(1, b""))):
        return ",NULL"
    if t in (1, 6, 8) or (t == 25 and text) or (t == 5 and re.fullmatch(r"-?\d+", text)):
        return "," + text
    if t in (0, 5):
        text = collector_escape(text)
    return ",'%s'" % text


def pack7(text):
    """GSM 7-bit packing: septets of the character codes, the first in the
    low bits of the first octet."""
    bits, nbits, out = 0, 0, bytearray()
    for c in text:
        bits |= (ord(c) & 0x7F) << nbits
        nbits += 7
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def unpack7(octets):
    octets = octets[:140]
    n = len(octets) * 8 // 7
    value = int.from_bytes(octets, "little")
    return "".join(chr((value >> (7 * i)) & 0x7F) for i in range(n))


def atoi(text):
    m = re.match(r"\s*([+-]?\d+)", text)
    return int(m.group(1)) if m else 0


def sms_sql_text(record_kids):
    """The collector's text of a short message at 0.5 of a record [0]
    holding `record_kids` (tag -> value octets); the scheme is at 0.4."""
    scheme = atoi(hexup(record_kids[4])) if record_kids.get(4) else 0
    alphabet = ((scheme & 12) >> 2) + 1
    ud = record_kids.get(5, b"")
    if not ud:
        return ",NULL"
    if alphabet == 1:
        text = unpack7(ud)
    elif alphabet == 2:
        text = ud[:255].decode("latin-1")
    elif alphabet == 3:
        return ",'%s'" % collector_escape(hexup(ud))
    else:
        return ",''"
    return ",'%s'" % collector_escape("".join(c for c in text if " " <= c <= "~"))


def collector_rule_cases():
    """(type, element type, smlog flag, path, record, text)."""
    cases = [(t, 320, 0, "1.1", rec, collector_sql_text(t, rec, text)) for t, rec, text in field_rule_cases()]
    v = lambda content: cons(1, prim(1, content))
    for text in ["O'Brien \\ \"x\"", "a" * 300, "a" * 254 + "'", "\\" * 200, "b" * 253 + "\\c"]:
        cases.append((0, 320, 0, "1.1", v(text.encode()), ",'%s'" % collector_escape(text)))
    cases.append((5, 320, 0, "1.1", cons(1, cons(1, prim(1, b"R'1\\"))), ",'R''1\\\\'"))
    cases.append((2, 320, 0, "1.1", v(bytes(range(256))), ",'%s'" % hexup(bytes(range(256)))))
    # Type 4 of a type-375 element: the digits of all octets.
    cases.append((4, 375, 0, "1.1", v(tbcd("4600012")), ",'4600012'"))
    cases.append((4, 375, 0, "1.1", v(b""), ",NULL"))
    cases.append((4, 320, 0, "1.1", v(b"\x91" + tbcd("4600012")), ",'4600012'"))
    # Short messages by their data coding scheme (read as decimal digits of
    # its hex text), with the printable filter and the escaping.
    sms = [
        {4: b"\x00", 5: pack7("HelloYou")},                    # 7 octets, 8 characters
        {5: pack7("no scheme")},                                # 7-bit by default
        {4: b"\x00", 5: pack7("it's\x0a\x00ok")},              # filtered, escaped
        {4: b"\x0c", 5: pack7("0C reads as 0")},
        {4: b"\x04", 5: b"Hi\x01there\x7f'\xe9"},              # 8-bit
        {4: b"\x04", 5: b"A" * 256},
        {4: b"\x08", 5: bytes(range(140))},                     # UCS-2: 255 hex characters
        {4: b"\x10", 5: b"\x00\x41\x00\x42"},                   # "10" is ten: UCS-2
        {4: b"\x12", 5: b"reserved"},                           # alphabet 4
        {4: b"\x00", 5: b""},
        {4: b"\x00"},
        {4: b"\x00", 5: pack7("@" * 160)},                     # 140 octets, 160 characters
    ]
    for kids in sms:
        rec = cons(0, *[prim(k, kids[k]) for k in sorted(kids)])
        cases.append((26, 320, 1, "0.5", rec, sms_sql_text(kids)))
    cases.append((26, 320, 0, "0.5", cons(0, prim(4, b"\x00"), prim(5, b"\x12\x34")), ",'1234'"))
    assert sms_sql_text({4: b"\x00", 5: pack7("HelloYou")}) == ",'HelloYou'" and len(pack7("HelloYou")) == 7
    assert len(sms_sql_text({4: b"\x08", 5: bytes(range(140))})) == 255 + 3
    return cases


def emit_collector_rules():
    lines = ["# type\telement type\tsmlog flag\tpath\trecord hex\tcollector's text\n"]
    for t, sys_type, flag, path, rec, text in collector_rule_cases():
        assert "\t" not in text and "\n" not in text
        lines.append("%d\t%d\t%d\t%s\t%s\t%s\n" % (t, sys_type, flag, path, hexup(rec), text))
    write(os.path.join(DATA, "collector_field_rules.tsv"), "".join(lines).encode("latin-1"))


# ---------------------------------------------------------------- demo and bench

def msc_call(serial_no, mt, imsi, msisdn, other, seizure, answer, release, duration, cause=16):
    """An MO (tag 0) or MT (tag 1) call record of the sample definition."""
    t = {"imsi": 1, "imei": 2, "msisdn": 3, "calling": 4}
    if mt:
        t.update(connected=5, entity=6, inroute=7, outroute=8, location=9, service=11, classmark=17,
                 seizure=19, answer=20, release=21, duration=22, cause=27, diag=28, ref=29, seq=30, ncr=33,
                 msc=34)
    else:
        t.update(called=5, entity=9, inroute=10, outroute=11, location=12, service=14, classmark=20,
                 seizure=22, answer=23, release=24, duration=25, cause=30, diag=31, ref=32, seq=33, ncr=38,
                 msc=39)
    kids = [integer(0, 1 if mt else 0), prim(t["imsi"], tbcd(imsi)), prim(t["imei"], tbcd("35196802123456")),
            prim(t["msisdn"], b"\x91" + tbcd(msisdn)),
            prim(t["calling"] if mt else t["called"], b"\x81" + tbcd(other)),
            prim(t["entity"], b"\x91" + tbcd("8613900010")),
            cons(t["inroute"], prim(1, b"TRK-IN-03")), cons(t["outroute"], integer(0, 12)),
            cons(t["location"], integer(0, 0x1234), integer(1, 0x5678)),
            cons(t["service"], prim(3, b"\x11")), prim(t["classmark"], bytes.fromhex("335984")),
            prim(t["seizure"], stamp(seizure)), prim(t["answer"], stamp(answer)),
            prim(t["release"], stamp(release)), integer(t["duration"], duration),
            integer(t["cause"], cause), cons(t["diag"], integer(0, 16)),
            prim(t["ref"], serial_no.to_bytes(4, "big")), integer(t["seq"], serial_no),
            prim(t["ncr"], bytes.fromhex("0102030405060708")), prim(t["msc"], b"\x91" + tbcd("8613900010"))]
    if not mt:
        kids += [prim(36, b"\x91" + tbcd("8613900099")), integer(37, 1), prim(101, b"MSC-BJ-01"),
                 cons(102, integer(1, 31)), prim(103, b"\x01"), cons(104, prim(2, b"\x81" + tbcd("13800138000")))]
    return serial(serial_no) + cons(1 if mt else 0, *kids)


def pps_record(serial_no, recharge, msisdn, when, amount, before):
    if recharge:
        rec = cons(2, integer(0, 2), prim(1, tbcd("460001234567890")), prim(2, b"\x91" + tbcd(msisdn)),
                   prim(3, stamp(when)), prim(4, amount.to_bytes(4, "big")), prim(5, before.to_bytes(4, "big")),
                   prim(6, (before + amount).to_bytes(4, "big")), prim(7, bytes.fromhex("20090315000123")))
    else:
        rec = cons(0, integer(0, 0), prim(1, tbcd("460001234567890")), prim(2, b"\x91" + tbcd(msisdn)),
                   prim(3, b"\x81" + tbcd("13912345678")), prim(4, stamp(when)), prim(5, stamp(when)),
                   prim(6, b"\x00\x3c"), prim(7, amount.to_bytes(2, "big")), prim(8, before.to_bytes(4, "big")),
                   prim(9, (before - amount).to_bytes(4, "big")), integer(10, 1),
                   cons(11, integer(0, 0x1234), integer(1, 0x5678)), prim(12, b"Local-Day"))
    return serial(serial_no) + rec


def demo_calls():
    """msc_call's arguments for the MSC calls of the demo dumps, by raw file."""
    def calls(first, count, hour):
        out = []
        for i in range(count):
            n = first + i
            m = 10 + i
            out.append((n, i % 2 == 1, "4600012345678%02d" % (n % 100), "861380013%04d" % n,
                        "861390013%04d" % n, "090315%02d%02d00" % (hour, m), "090315%02d%02d10" % (hour, m),
                        "090315%02d%02d40" % (hour, m), 30 + i))
        return out
    return {
        "cdrFromMSC1_2009_03_15_10.csv": calls(1001, 4, 10),
        "cdrFromMSC2_2009_03_15_10.csv": calls(2001, 3, 10),
        "cdrFromMSC1_2009_03_15_11.csv": calls(1005, 2, 11),
        "cdrFromMSC1_2009_03_16_00.csv": calls(1007, 2, 0),
    }


def demo_files():
    files = {name: [msc_call(*args) for args in calls] for name, calls in demo_calls().items()}
    files.update({
        "cdrFromPPS1_2009_03_15_10.csv": [
            pps_record(501, False, "8613800011111", "090315101500", 120, 5000),
            pps_record(502, True, "8613800011111", "090315103000", 10000, 4880),
            pps_record(503, False, "8613800022222", "090315104500", 60, 800)],
    })
    return {name: "".join(hexup(rec) + "\n" for rec in recs) for name, recs in files.items()}


def emit_demo():
    base = os.path.join(DATA, "demo_raw")
    counts = []
    for name, text in sorted(demo_files().items()):
        write(os.path.join(base, name), text)
        counts.append("%s\t%d\n" % (name, text.count("\n")))
    write(os.path.join(DATA, "demo_rows.tsv"), "".join(counts))


# ---------------------------------------------------------------- version-1 report
# The report as both programs must write it, worked out from the values the
# server hands back for the temp table's rows.

REPORT_CLOCK = "2009-03-16 08:05:09"   # faketime's frozen clock for every report run
REPORT_LOG_DAY = "20090316"
OUT = "@OUT@"                          # the run's output directory
TEMP = "CDR_DB.cdrFromMSC_temp"
PROGRAMS = {1: "cdrGatherer_decode", 2: "cdrGatherer_decode_basic"}

QMT1_COLUMNS = [
    ("Type", 8), ("Imsi", 18), ("Msisdn", 23), ("Msrn", 23), ("Calling #", 23), ("Called #", 23), ("RE", 23),
    ("In.TkGp", 11), ("Ou.TkGp", 11), ("Location", 16), ("BS", 7), ("SS", 7), ("Mob. ClassMark", 22),
    ("Seizure Time", 23), ("Answer Time", 23), ("Release Time", 23), ("Duration", 15), ("TCos", 9), ("SSA", 7),
    ("SS Parm.", 23), ("SSR", 7), ("CR", 7), ("RCU", 7), ("SM Delivery Time", 23), ("SC Address", 23),
    ("SM Rslt", 11), ("MsgRf", 9)]
assert len(QMT1_COLUMNS) == 27 and sum(w for _, w in QMT1_COLUMNS) == 425


def qmt1_fields():
    """The sample definition mscCdrDefine_qmt1 of db/schema.sql: the report's
    27 fields, MO and MT calls (tags 0, 1), MO and MT short messages (6, 7)."""
    rows = [
        ("recordType", 1, 1, 4, "0.0", "1.0", "6.0", "7.0"),
        ("servedIMSI", 24, 1, 16, "0.1", "1.1", "6.1", "7.2"),
        ("servedMSISDN", 4, 1, 20, "0.3", "1.3", "6.3", "7.4"),
        ("roamingNumber", 4, 1, 20, "0.8", "", "", ""),
        ("callingNumber", 4, 1, 20, "0.4", "1.4", "", ""),
        ("calledNumber", 4, 1, 20, "0.5", "", "6.12", ""),
        ("recordingEntity", 4, 1, 20, "0.9", "1.6", "6.6", "7.6"),
        ("mscIncomingROUTE", 5, 1, 20, "0.10", "1.7", "", ""),
        ("mscOutgoingROUTE", 5, 1, 20, "0.11", "1.8", "", ""),
        ("location", 9, 1, 11, "0.12", "1.9", "6.7", "7.7"),
        ("basicService", 6, 1, 4, "0.14", "1.11", "", ""),
        ("supplService", 1, 1, 4, "0.17.0.1", "1.14.0.1", "", ""),
        ("msClassmark", 2, 1, 16, "0.20", "1.17", "6.4", "7.5"),
        ("seizureTime", 3, 1, 0, "0.22", "1.19", "", ""),
        ("answerTime", 3, 1, 0, "0.23", "1.20", "", ""),
        ("releaseTime", 3, 0, 0, "0.24", "1.21", "6.9", "7.8"),
        ("callDuration", 1, 1, 10, "0.25", "1.22", "", ""),
        ("tCos", 25, 1, 5, "0.105", "1.105", "", ""),
        ("ssAction", 1, 1, 4, "0.17.0.2", "1.14.0.2", "", ""),
        ("ssParameters", 2, 1, 20, "0.17.0.3", "1.14.0.3", "", ""),
        ("ssResult", 1, 1, 4, "0.17.0.4", "1.14.0.4", "", ""),
        ("causeForTerm", 1, 1, 4, "0.30", "1.27", "", ""),
        ("radioChanUsed", 1, 1, 4, "0.28", "1.25", "", ""),
        ("smDeliveryTime", 3, 1, 0, "", "", "6.9", "7.8"),
        ("serviceCentre", 4, 1, 20, "", "", "6.5", "7.1"),
        ("smsResult", 8, 1, 6, "", "", "6.10", "7.9"),
        ("messageReference", 25, 1, 4, "", "", "6.8", ""),
    ]
    fields = []
    for name, type_, optional, width, *paths in rows:
        tagged = {t: p for t, p in zip((0, 1, 6, 7), paths) if p}
        fields.append(Field(name, type_, tagged, optional=optional, width=width))
    assert fields[0].name == "recordType" and fields[16].name == "callDuration"
    return fields


QMT1_TAGS = (0, 1, 6, 7)
INT_TYPES = (1, 6, 8, 25)


def stamp_text(s):
    """The decoder's text of a type-3 value whose octets are the BCD s."""
    return "%s-%s-%s %s:%s:%s" % (s[0:2], s[2:4], s[4:6], s[6:8], s[8:10], s[10:12])


def encode_value(type_, v):
    """(TLV builder by tag, decoder text) of a value for a field type code."""
    if type_ == 0:
        b = v.encode("latin-1")
        return (lambda t: prim(t, b)), b.split(b"\0")[0].decode("latin-1")
    if type_ in (1,):
        return (lambda t: integer(t, v)), str(v)
    if type_ == 2:
        return (lambda t: prim(t, v)), hexup(v)
    if type_ == 3:
        return (lambda t: prim(t, stamp(v))), stamp_text(v)
    if type_ == 4:
        return (lambda t: prim(t, b"\x91" + tbcd(v))), v
    if type_ == 5:
        if isinstance(v, int):
            return (lambda t: cons(t, integer(0, v))), str(v)
        return (lambda t: cons(t, prim(1, v.encode("latin-1")))), v
    if type_ == 6:
        return (lambda t: cons(t, prim(2, bytes([v])))), str(v)
    if type_ == 8:
        return (lambda t: cons(t, integer(0, v))), str(v)
    if type_ == 9:
        lac, ci = v
        return (lambda t: cons(t, integer(0, lac), integer(1, ci))), "%05d %05d" % (lac, ci)
    if type_ in (24, 40):
        return (lambda t: prim(t, tbcd(v))), v
    if type_ == 25:
        return (lambda t: prim(t, v.to_bytes((v.bit_length() + 7) // 8, "big"))), str(v)
    raise ValueError("no encoder for type %d" % type_)


def qmt_line(fields, serial_no, tag, values):
    """A raw line of record tag `tag` holding `values` (field name -> value)
    at the definition's paths; its expect holds the decoder's texts."""
    tree, texts = {}, {}
    by_name = {f.name: f for f in fields}
    for name, v in values.items():
        f = by_name[name]
        comps = [int(c) for c in f.paths[tag].split(".")]
        assert comps[0] == tag
        build, text = encode_value(f.type, v)
        node = tree
        for c in comps[1:-1]:
            node = node.setdefault(c, {})
        leaf = (f.type, repr(v), build)
        if comps[-1] in node:  # two fields on one path must agree
            assert node[comps[-1]][:2] == leaf[:2], name
        node[comps[-1]] = leaf
        texts[name] = text

    def serialize(tag_, node):
        kids = [serialize(k, sub) if isinstance(sub, dict) else sub[2](k) for k, sub in sorted(node.items())]
        return cons(tag_, *kids)
    return Line(serial(serial_no), serialize(tag, tree), expect=texts)


def column_room(f, build):
    """Characters a text column keeps; None for TEXT columns."""
    if f.type == 0 and build == 1:
        return 11
    if f.type in (0, 2, 4, 7, 24, 26, 40, 41):
        return None if f.width > 254 else f.width
    return {5: 20, 21: 3}.get(f.type)


def server_value(f, text, build):
    """What the server hands back for a field of the temp table: the
    decoder's text as the column keeps it, or the column's default."""
    if text is None:
        if f.type == 3:
            return ZERO
        if f.optional == 0:
            return "0" if f.type in INT_TYPES else ""
        return NULL
    if build == 1 and f.name == "location":
        text = text[:11]
    if f.type in INT_TYPES:
        m = re.match(r"-?\d+", text)
        v = int(m.group()) if m else 0
        return str(max(-2 ** 31, min(2 ** 31 - 1, v)))
    if f.type == 3:
        year = int(text[0:2])
        return "%04d%s" % (year + (2000 if year < 70 else 1900), text[2:])
    room = column_room(f, build)
    return text if room is None else text[:room]


def number(v):
    """A value read as a leading decimal number; none reads as 0."""
    m = re.match(r"\s*([+-]?\d+)", v or "")
    return int(m.group(1)) if m else 0


def report_date(v, build):
    if build == 1 and v == ZERO:
        return "--"
    m = re.match(r"(\d+)-(\d+)-(\d+)( .*)$", v, re.S)
    if not m:
        return v
    return "%02d/%02d/%02d %s" % (int(m.group(2)), int(m.group(3)), int(m.group(1)), m.group(4))


def report_kept(values):
    return number(values[0]) in (6, 7) or (values[16] is not None and number(values[16]) != 0)


def report_line(values, build):
    """One data line of the 27 values (None for NULL), line end included."""
    sms = number(values[0]) in (6, 7)
    cells = []
    for i, v in enumerate(values):
        if i in (7, 8):
            cells.append("--" if sms else "00 00 00")
        elif v is None or (i == 15 and sms):
            cells.append("--")
        elif i in (0, 10, 11, 18, 20, 26):
            cells.append("%03d" % number(v))
        elif i == 17:
            cells.append("%05d" % number(v))
        elif i == 21:
            cells.append("%04d" % number(v))
        elif i == 12:
            cells.append("1f " + v)
        elif i in (13, 14, 15, 23):
            cells.append(report_date(v, build))
        elif i == 16:
            s = number(v)
            cells.append("%02d:%02d:%02d:%02d" % (cdiv(s, 86400), cdiv(cmod(s, 86400), 3600),
                                                  cdiv(cmod(s, 3600), 60), cmod(s, 60)))
        else:
            cells.append(v)
    return "".join(c.ljust(w) for c, (_, w) in zip(cells, QMT1_COLUMNS)) + "\n"


def cdiv(a, b):
    """Integer division as C does it: the quotient rounds toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def cmod(a, b):
    return a - b * cdiv(a, b)


def report_title():
    return "".join(t.ljust(w) for t, w in QMT1_COLUMNS) + "\n\n"


def report_line1(path, count):
    return "FILE NAME: %s  NO. OF RECORDS:%-10d\n" % (path, count)


def report_line2(build, date, clock=REPORT_CLOCK):
    if build == 1:
        year, month, day, hour = date.split("_")
        return "START DATE: %s/%s/%s \t START TIME: %02d:01:00\n\n" % (month, day, year, number(hour) + 1)
    d, t = clock.split()
    year, month, day = (int(x) for x in d.split("-"))
    return "START DATE: %02d/%02d/%d \t START TIME: %s\n\n" % (month, day, year, t)


def sql_value(v):
    return "NULL" if v is None else "'%s'" % v.replace("\\", "\\\\").replace("'", "\\'")


class Run:
    """One run of a program over one set of raw files."""

    def __init__(self, build, files, window=("2009_03_15_00", "2009_03_15_23")):
        self.build, self.files, self.window = build, files, window

    def decoded(self):
        """Names of the raw files the run decodes, in any order."""
        names = []
        for name in self.files:
            stem = name[:-4]
            if "cdrFromMSC" in name and "_" in stem and self.window[0] <= date_part(name) <= self.window[1]:
                names.append(name)
        return names


class ReportScenario:
    """Runs of the programs in report mode on one output directory.
    leftover: rows (field name -> server value, plus key_sys_id and instance)
    already in a temp table from an earlier run; view: the temp table is a
    view on CDR_DB.cdrFromMSC_keep, so that DROP TABLE fails on it."""

    def __init__(self, name, fields, runs, leftover=(), view=False):
        self.name, self.fields, self.runs = name, fields, runs
        self.leftover, self.view = list(leftover), view


def report_setup_sql(sc):
    sql = ["DROP VIEW IF EXISTS %s;" % TEMP, "DROP TABLE IF EXISTS %s, CDR_DB.cdrFromMSC_keep;" % TEMP]
    sql.append(definition_sql("mscCdrDefine_qmt1", QMT1_TAGS, sc.fields))
    columns = temp_columns(sc.fields, report=False)
    if sc.view:
        sql.append("CREATE TABLE CDR_DB.cdrFromMSC_keep (%s DEFAULT CHARSET=latin1;" % columns[:-1])
        sql.append("CREATE VIEW %s AS SELECT * FROM CDR_DB.cdrFromMSC_keep;" % TEMP)
    elif sc.leftover:
        sql.append("CREATE TABLE %s (%s DEFAULT CHARSET=latin1;" % (TEMP, columns[:-1]))
    for row in sc.leftover:
        names = ["key_sys_id", "instance"] + [f.name for f in sc.fields if f.name in row]
        sql.append("INSERT INTO %s (%s) VALUES (%s);" % (
            TEMP, ",".join(names), ",".join(sql_value(row[n]) for n in names)))
    return "\n".join(sql) + "\n"


def temp_row(sc, raw_name, line, build):
    key = key_sys_id(raw_name, "cdrFromMSC")
    row = {f.name: server_value(f, line.expect.get(f.name), build) for f in sc.fields}
    row.update(key_sys_id=key, instance=str(line.instance))
    return row


def simulate(sc, orders):
    """What the runs leave behind when the decoded raw files come in
    `orders` (one list per run): the report files, each run's standard
    output, and what the CDR log and the MySQL error log gain."""
    files = {}       # report name -> [line 1 path, count, line 2, data lines]
    temp = None      # the build-2 temp table between files: None when dropped
    if sc.leftover or sc.view:
        temp = [dict(r, **{f.name: r.get(f.name, server_value(f, None, 2)) for f in sc.fields})
                for r in sc.leftover]
    stdouts, cdrlog, mysqllog = [], "", ""
    clock = REPORT_CLOCK.split()[1]
    for run, order in zip(sc.runs, orders):
        out = "Decoding cdrFromMSCqmt from %s to %s\n" % run.window
        for raw in order:
            rows = [temp_row(sc, raw, ln, run.build) for ln in run.files[raw] if ln.expect is not None]
            if run.build == 1:
                table = rows
            else:
                table = (temp or []) + rows
                keys = [(r["key_sys_id"], r["instance"], r["releaseTime"]) for r in table]
                assert len(set(keys)) == len(keys), "duplicate key in " + sc.name
            table.sort(key=lambda r: (int(r["key_sys_id"]), int(r["instance"]), r["releaseTime"]))
            date = date_part(raw)
            name = "cdrFromMSC_%s_qmt1.csv" % date
            path = "%s/%s" % (OUT, name)
            cdrlog += "%s: [INFO][create_dat_for_qmt1]:prepare to create %s version-1 from %s\n\n" % (clock, path, TEMP)
            values = [[r[f.name] for f in sc.fields] for r in table]
            kept = [report_line(v, run.build) for v in values if report_kept(v)]
            if run.build == 1:
                if len(date.split("_")) != 4:
                    out += "[ERR][create_dat_for_qmt1]:create %s version-1 fail\n" % path
                elif name in files:
                    files[name][1] += len(kept)
                    files[name][3] += kept
                else:
                    files[name] = [path, len(kept), report_line2(1, date), kept]
            else:
                files[name] = [path, len(kept), report_line2(2, date), kept]
                if sc.view:
                    temp = table
                    mysqllog += ("--------------- %s ---------------\nSQL :DROP TABLE %s\nErr : 1965\n"
                                 "Desc: '%s' is a view\n----------------------------------------\n") % (clock, TEMP, TEMP)
                else:
                    temp = None
        stdouts.append(out)
    reports = {name: report_line1(p, n) + line2 + report_title() + "".join(lines)
               for name, (p, n, line2, lines) in files.items()}
    return reports, stdouts, cdrlog, mysqllog


def emit_report(sc):
    base = os.path.join(DATA, "report", sc.name)
    write(os.path.join(base, "setup.sql"), report_setup_sql(sc))
    runs = []
    for i, run in enumerate(sc.runs):
        runs.append("%s\t%s\t%s\n" % (PROGRAMS[run.build], run.window[0], run.window[1]))
        for raw, lines in run.files.items():
            data = "".join(ln.text() if isinstance(ln, Line) else ln for ln in lines)
            write(os.path.join(base, "raw", str(i), raw), data.encode("latin-1"))
        write(os.path.join(base, "decoded", str(i)), "".join(n + "\n" for n in sorted(run.decoded())))
    write(os.path.join(base, "runs"), "".join(runs))
    # The programs meet the raw files in the directory's own order: every
    # order gets its expectation, orders with the same outcome share one.
    seen, index = {}, []
    for orders in itertools.product(*(itertools.permutations(sorted(r.decoded())) for r in sc.runs)):
        reports, stdouts, cdrlog, mysqllog = simulate(sc, orders)
        key = repr((sorted(reports.items()), stdouts, cdrlog, mysqllog))
        if key not in seen:
            seen[key] = "c%d" % len(seen)
            d = os.path.join(base, "expect", seen[key])
            for name, text in reports.items():
                write(os.path.join(d, "files", name), text.encode("latin-1"))
            for i, text in enumerate(stdouts):
                write(os.path.join(d, "stdout%d" % i), text.encode("latin-1"))
            write(os.path.join(d, "cdrlog"), cdrlog.encode("latin-1"))
            write(os.path.join(d, "mysqllog"), mysqllog.encode("latin-1"))
        index.append("%s\t%s\n" % ("|".join(",".join(o) for o in orders), seen[key]))
    write(os.path.join(base, "orders"), "".join(index))


def columns_fields():
    """The sample definition with a text `location` (type 0) and a duration
    in MT short messages, so that every column's rule shows."""
    fields = qmt1_fields()
    for i, f in enumerate(fields):
        if f.name == "location":
            fields[i] = Field("location", 0, f.paths, width=20)
        if f.name == "callDuration":
            f.paths[7] = "7.11"
    return fields


def report_scenarios():
    sc = []
    q = qmt1_fields()
    imsi, msisdn, other = "460001234567890", "8613800138000", "8613912345678"

    # Every column: full records of each kind, records with almost nothing,
    # values longer than their columns, and the filter. The hour 23 starts
    # at 24:01:00.
    fc = columns_fields()
    full_call = dict(recordType=0, servedIMSI=imsi, servedMSISDN=msisdn, roamingNumber="8613900000001",
                     callingNumber="13800138000", calledNumber=other, recordingEntity="8613900010",
                     mscIncomingROUTE="TRK-IN-03", mscOutgoingROUTE=12, location="LAC-1234-CELL-567",
                     basicService=17, supplService=33, msClassmark=bytes.fromhex("335984"),
                     seizureTime="090315225900", answerTime="090315225910", releaseTime="090315235959",
                     callDuration=90061, tCos=1234567890, ssAction=2, ssParameters=b"\x01\xab", ssResult=0,
                     causeForTerm=16, radioChanUsed=12345678)
    mo_sms = dict(recordType=6, servedIMSI=imsi, servedMSISDN=msisdn, calledNumber=other,
                  recordingEntity="8613900010", location="LAC-9", msClassmark=bytes.fromhex("3359"),
                  releaseTime="090315231000", smDeliveryTime="090315231000", serviceCentre="8613800100500",
                  smsResult=0, messageReference=7)
    mt_sms = dict(recordType=7, servedIMSI=imsi, servedMSISDN=msisdn, recordingEntity="8613900010",
                  location="LAC-1234-CELL-5678-X", msClassmark=b"\x01", releaseTime="090315231500",
                  smDeliveryTime="090315231500", serviceCentre="8613800100500", smsResult=2, callDuration=0)
    columns = {"cdrFromMSC1_2009_03_15_23.csv": [
        qmt_line(fc, 1, 0, full_call),
        qmt_line(fc, 2, 1, dict(recordType=1, servedIMSI=imsi, servedMSISDN=msisdn, callingNumber=other,
                                releaseTime="090315230500", callDuration=0)),
        qmt_line(fc, 3, 6, mo_sms),
        qmt_line(fc, 4, 7, mt_sms),
        qmt_line(fc, 5, 1, dict(recordType=1, callDuration=5)),
        qmt_line(fc, 6, 6, dict(recordType=6)),
        qmt_line(fc, 7, 0, dict(recordType=0, releaseTime="090315232000")),
    ]}
    for build in (1, 2):
        sc.append(ReportScenario("columns_%s" % PROGRAMS[build], fc, [Run(build, columns)]))

    # Several raw files of one date in one run, another date, files outside
    # the window or of other records, and one more file of that date in a
    # later run (ten rows, four kept).
    def call(n, tag, duration, release):
        v = dict(recordType=tag, servedIMSI=imsi, servedMSISDN="86138%08d" % n, releaseTime=release)
        if duration is not None:
            v["callDuration"] = duration
        return qmt_line(q, n, tag, v)

    def sms(n, tag, release):
        return qmt_line(q, n, tag, dict(recordType=tag, servedMSISDN="86139%08d" % n, releaseTime=release,
                                        smDeliveryTime=release))
    first = {
        "cdrFromMSC1_2009_03_15_10.csv": [call(1, 0, 30, "090315100130"), call(2, 1, 0, "090315100200"),
                                          sms(3, 6, "090315100300")],
        "cdrFromMSC2_2009_03_15_10.csv": [call(1, 1, 45, "090315100445"), sms(2, 7, "090315100500")],
        "cdrFromMSC1_2009_03_15_11.csv": [call(4, 0, 61, "090315110101")],
        "cdrFromMSC1_2009_03_16_00.csv": [call(5, 0, 10, "090316000010")],
        "cdrFromPPS1_2009_03_15_10.csv": ["not a record\n"],
    }
    later = {"cdrFromMSC3_2009_03_15_10.csv": [
        call(10 + i, i % 2, 0 if i % 3 else 100 + i, "0903151030%02d" % i) for i in range(8)] + [
        sms(20, 6, "090315104000"), call(21, 1, None, "090315104100")]}
    assert sum(1 for ln in later["cdrFromMSC3_2009_03_15_10.csv"]
               if ln.expect["recordType"] in ("6", "7") or ln.expect.get("callDuration", "0") != "0") == 4
    for build in (1, 2):
        sc.append(ReportScenario("two_runs_%s" % PROGRAMS[build], q, [Run(build, first), Run(build, later)]))

    # cdrGatherer_decode_basic: rows left in the temp table by a run that
    # stopped before its drop come out with the first file written.
    leftover = [
        dict(key_sys_id="1", instance="900", recordType="6", seizureTime=None, answerTime=None,
             releaseTime="2009-03-15 09:00:00", smDeliveryTime=None, location="LEFT-OVER-LOCATION"),
        dict(key_sys_id="1", instance="901", recordType="1", callDuration="0", releaseTime="2009-03-15 09:01:00"),
        dict(key_sys_id="9", instance="1", recordType="0", callDuration="60", seizureTime=None,
             releaseTime="2009-03-15 09:30:00"),
    ]
    two_dates = {"cdrFromMSC1_2009_03_15_10.csv": [call(1, 0, 30, "090315100130"), sms(2, 7, "090315100200")],
                 "cdrFromMSC1_2009_03_15_11.csv": [call(3, 1, 20, "090315110020")]}
    sc.append(ReportScenario("leftover_rows", q, [Run(2, two_dates)], leftover=leftover))

    # cdrGatherer_decode_basic: a drop that fails is logged, and the rows stay
    # for the next file's report.
    sc.append(ReportScenario("drop_fails", q, [Run(2, two_dates)], view=True))

    # Date parts of three and five fields.
    odd = {"cdrFromMSC1_2009_03_15.csv": [call(1, 0, 30, "090315100130")],
           "cdrFromMSC1_2009_03_15_10_30.csv": [call(2, 0, 40, "090315103040")],
           "cdrFromMSC1_2009_03_15_12.csv": [call(3, 0, 50, "090315120050")]}
    for build in (1, 2):
        sc.append(ReportScenario("date_parts_%s" % PROGRAMS[build], q,
                                 [Run(build, odd, window=("2009_03_15", "2009_03_15_99"))]))

    # The demo dumps through the sample definition.
    calls = demo_calls()
    demo = {name: [Line(b"", msc_call(*a), expect=msc_call_texts(*a), instance=a[0]) for a in calls[name]]
            if name in calls else [text] for name, text in demo_files().items()}
    for build in (1, 2):
        sc.append(ReportScenario("demo_%s" % PROGRAMS[build], q, [Run(build, demo)]))
    return sc


def msc_call_texts(serial_no, mt, imsi, msisdn, other, seizure, answer, release, duration, cause=16):
    """The decoder's texts of msc_call's record for the report's fields."""
    texts = {"recordType": "1" if mt else "0", "servedIMSI": imsi, "servedMSISDN": msisdn,
             "recordingEntity": "8613900010", "mscIncomingROUTE": "TRK-IN-03", "mscOutgoingROUTE": "12",
             "location": "%05d %05d" % (0x1234, 0x5678), "basicService": "17", "msClassmark": "335984",
             "seizureTime": stamp_text(seizure), "answerTime": stamp_text(answer),
             "releaseTime": stamp_text(release), "callDuration": str(duration), "causeForTerm": str(cause)}
    texts["callingNumber" if mt else "calledNumber"] = other
    return texts


def report_rule_cases():
    """Rows of 27 values (None: NULL) for the line layout alone."""
    base = ["1", "460001234567890", "8613800138000", None, "13800138000", "8613912345678", "8613900010",
            "TRK-IN-03", "12", "04660 22136", "17", "33", "335984", "2009-03-15 10:20:30", "2009-03-15 10:20:40",
            "2009-03-15 10:21:00", "20", "5", "2", "01AB", "0", "16", "3", ZERO, "8613800100500", "0", "7"]

    def row(**changes):
        r = list(base)
        for k, v in changes.items():
            r[int(k[1:])] = v
        return r
    return [
        base,
        [None] * 27,
        row(c0="6", c16=None), row(c0="7", c16="0"), row(c0="06", c16="0"), row(c0="6x"),
        row(c16="0"), row(c16="abc"), row(c16="12abc"), row(c16="90061"), row(c16="00"), row(c16=" 7"),
        row(c16="86399"), row(c16="2147483647"), row(c16="-90061"),
        row(c0="abc", c10="", c11="-3", c17="1234567890", c21="7", c26=" 9x"),
        row(c13=ZERO, c14="not a date", c15=ZERO, c23="2009-03-15"),
        row(c0="7", c13=ZERO, c15="2009-03-15 10:21:00", c23=ZERO),
        row(c1="4600012345678901234", c9="12345678 123456", c22="12345678", c24="A" * 30),
        row(c7=None, c8=None, c12=""),
    ]


def emit_report_rules():
    lines = ["# 27 values (\\N: NULL), kept, line of cdrGatherer_decode, line of cdrGatherer_decode_basic\n"]
    for values in report_rule_cases():
        cells = ["\\N" if v is None else v for v in values]
        cells += ["1" if report_kept(values) else "0", report_line(values, 1)[:-1], report_line(values, 2)[:-1]]
        assert all("\t" not in c for c in cells)
        lines.append("\t".join(cells) + "\n")
    write(os.path.join(DATA, "report_rules.tsv"), "".join(lines))


def emit_qmt1_definition():
    """The sample definition as the server lists it (mariadb -N -B)."""
    lines = []
    for order, f in enumerate(qmt1_fields(), 1):
        lines.append("\t".join([str(order), f.name, str(f.type), str(f.optional), str(f.width)] +
                               [f.paths.get(t, "") for t in QMT1_TAGS]) + "\n")
    write(os.path.join(DATA, "qmt1_definition.tsv"), "".join(lines))


# ---------------------------------------------------------------- collector
# The collector's tests ask these at run time, with what the server holds.


def export_report(path, rows, clock):
    """The collector's version-1 report `path` of `rows` (27 values each,
    None for NULL, in the order the server returns them) exported at `clock`
    (YYYY-MM-DD hh:mm:ss): laid out as the second build lays out its report,
    line 1 counting the rows written."""
    kept = [report_line(v, 2) for v in rows if report_kept(v)]
    return report_line1(path, len(kept)) + report_line2(2, None, clock) + report_title() + "".join(kept)


def export_reports(text):
    """The reports of export requests sent one a line as JSON objects
    {"path": ..., "clock": ..., "rows": [[27 values], ...]} (the rows as
    the server's JSON_ARRAY gives them: numbers become the text the server
    would give, null stays None), one after the other."""
    out = []
    for line in text.splitlines():
        if not line.strip():
            continue
        req = json.loads(line)
        rows = [[v if v is None or isinstance(v, str) else str(v) for v in r] for r in req["rows"]]
        out.append(export_report(req["path"], rows, req["clock"]))
    return "".join(out)


def definition_columns(text):
    """The hourly tables' column text of a definition sent as lines of
    fieldName, type, optional and width separated by tabs, in the order the
    collector loads them."""
    fields = []
    for line in text.splitlines():
        name, type_, optional, width = line.split("\t")
        fields.append(Field(name, int(type_), {}, optional=int(optional), width=int(width)))
    return temp_columns(fields, report=False)


# ---------------------------------------------------------------- collector ring
# Records of a network element's CDR ring buffer (each value: the serial
# INTEGER and the record, as the element serves it) and the rows the
# collector must store for them, as the server hands them back.

QUOTED_MAX = 255        # characters of an escaped text the collector keeps
SQL_TEXT = 8192         # room of one of the collector's statements


def collector_cut(text):
    """A text the collector quotes from a record: cut where its escaped form
    (quotes and backslashes doubled) would pass 255 characters, never
    inside an escape pair."""
    out, used = [], 0
    for c in text:
        need = 2 if c in "'\\" else 1
        if used + need > QUOTED_MAX:
            break
        out.append(c)
        used += need
    return "".join(out)


def collector_value(f, text):
    """What the server keeps of the collector's value of a field: NULL for a
    field the record lacks, texts of types 0 and 5 cut by the escaping."""
    if text is None:
        return None
    if f.type in (0, 5):
        text = collector_cut(text)
    return server_value(f, text, 2)


def collector_row(fields, line, sys_no):
    """key_sys_id, instance, the fields in definition order, srcCode."""
    cells = [str(sys_no), str(line.instance)]
    cells += [collector_value(f, line.expect.get(f.name)) for f in fields]
    return cells + [hexup(line.octets[line.serial_len:])]


def row_text(cells):
    return "\t".join("NULL" if c is None else c for c in cells)


def sorted_rows(rows, release_at):
    return sorted(rows, key=lambda r: (int(r[0]), int(r[1]), r[release_at] or ""))


def collector_statement_length(table, fields, line, sys_no):
    """Length of the collector's REPLACE of a record whose fields are all
    type-2 values (the overflow set), for its hour table _HH."""
    names = sorted(f.name for f in fields)  # the server lists the definition by its key
    head = "REPLACE INTO CDR_DB.%s_00(key_sys_id,instance,srcCode,%s) VALUES(" % (
        table, ",".join("`%s`" % n for n in names))
    values = "'%d','%d','%s'" % (sys_no, line.instance, hexup(line.octets[line.serial_len:]))
    for f in fields:
        t = line.expect.get(f.name)
        values += ",NULL" if t is None else ",'%s'" % t
    return len(head) + len(values) + 1


class RingSet:
    """The records of a ring set with the definition they are read by.
    lines: Line objects (expect None: the collector stores no row);
    setup: SQL that lays the definition table; copies: extra expected rows
    by table; wsms: expected wsmsRoamer rows (imsi, msisdn)."""

    def __init__(self, fields, lines, setup="", copies=None, wsms=()):
        self.fields, self.lines, self.setup = fields, lines, setup
        self.copies, self.wsms = copies or {}, list(wsms)


def ring_msc_line(n, fields, imsi=None, full=False, release=None):
    """Record n of the MSC ring: MO call, MT call, MO and MT short message in
    turn, by the sample definition mscCdrDefine_qmt1. Short records (some
    50 octets, sixteen fit one answer) unless full: every field of the
    report's sample calls (some 200 octets)."""
    kind = n % 4
    tag = (0, 1, 6, 7)[kind]
    release = release or "090420%02d%02d%02d" % (10 + n // 3600 % 10, n // 60 % 60, n % 60)
    imsi = imsi or "4600012345%05d" % (n % 100000)
    msisdn = "86138%08d" % n
    if not full:
        values = dict(recordType=tag, servedIMSI=imsi, servedMSISDN=msisdn, releaseTime=release)
        # smDeliveryTime shares its path with releaseTime in short messages.
        values.update(dict(callDuration=n % 100) if kind < 2 else dict(smsResult=n % 3, smDeliveryTime=release))
        return qmt_line(fields, n, tag, values)
    if kind < 2:
        args = (n, kind == 1, imsi, msisdn, "86139%08d" % n, "090420095900", "090420095910", release, 30 + n % 50)
        head = serial(n)
        return Line(head, msc_call(*args)[len(head):], expect=msc_call_texts(*args))
    values = dict(recordType=tag, servedIMSI=imsi, servedMSISDN=msisdn, recordingEntity="8613900010",
                  location=(n % 1000, n % 97), msClassmark=bytes.fromhex("3359"), releaseTime=release,
                  smDeliveryTime=release, serviceCentre="8613800100500", smsResult=n % 3)
    if kind == 2:
        values.update(calledNumber="86139%08d" % n, messageReference=n % 256)
    return qmt_line(fields, n, tag, values)


def ring_msc(first, count, sys_no, full=False):
    fields = qmt1_fields()
    return RingSet(fields, [ring_msc_line(n, fields, full=full) for n in range(first, first + count)])


def ring_calls(first, count, sys_no):
    return ring_msc(first, count, sys_no, full=True)


def ring_bad(first, count, sys_no):
    """The MSC ring with a record that cannot be stored after every second
    good one: not BER, a serial alone, a record cut short, a record tag
    above 31 and one without a definition column, in turn."""
    fields = qmt1_fields()
    bad = [b"hello world", b"", bytes.fromhex("A10580"), cons(40, integer(0, 1)), cons(5, integer(0, 1))]
    lines = []
    for i, n in enumerate(range(first, first + count)):
        lines.append(ring_msc_line(n, fields))
        if i % 2 == 1:
            k = (i // 2) % len(bad)
            head = b"" if k == 0 else serial(n + 100000)
            lines.append(Line(head, bad[k], expect=None, instance=0))
    return RingSet(fields, lines)


def ring_values(first, count, sys_no):
    """Texts at the edges of the collector's value rules: a type-2 value
    longer than the 256 octets a look-up copies, texts whose escaping
    passes 255 characters at an escape pair, quotes and backslashes."""
    fields = [Field("big2", 2, {1: "1.1"}, width=600), Field("txt", 0, {1: "1.2"}, width=300),
              Field("bsl", 0, {1: "1.3"}, width=300), Field("quo", 0, {1: "1.4"}, width=60),
              Field("route", 5, {1: "1.5"}, width=20),
              Field("releaseTime", 3, {1: "1.6"}, optional=0, width=0)]
    texts = [("a" * 254 + "'tail", "b" * 253 + "\\c", "O'Brien \\ \"x\"", "R'1\\"),
             ("a" * 256, "\\" * 130, "it's", "Route9"),
             ("'" * 200, "plain", "", "12x")]
    lines = []
    for n in range(first, first + count):
        txt, bsl, quo, route = texts[(n - first) % len(texts)]
        big = bytes((i * 7 + n) % 256 for i in range(300 - (n % 3) * 44))
        release = "0904201030%02d" % (n % 60)
        rec = cons(1, prim(1, big), prim(2, txt.encode("latin-1")), prim(3, bsl.encode("latin-1")),
                   prim(4, quo.encode("latin-1")), cons(5, prim(1, route.encode("latin-1"))),
                   prim(6, stamp(release)))
        expect = {"big2": hexup(big[:256]), "txt": txt, "bsl": bsl, "route": route,
                  "releaseTime": stamp_text(release)}
        if quo:
            expect["quo"] = quo
        lines.append(Line(serial(n), rec, expect=expect))
    return RingSet(fields, lines, setup=definition_sql("collValuesDefine", (1,), fields))


def ring_overflow(first, count, sys_no):
    """Twenty type-2 fields on one value: a value of 220 octets makes a
    statement longer than a queue slot holds, one of 20 or 150 does not."""
    fields = [Field("f%02d" % i, 2, {1: "1.1"}, width=600) for i in range(20)]
    fields.append(Field("releaseTime", 3, {1: "1.2"}, optional=0, width=0))
    lines = []
    for n in range(first, first + count):
        size = (220, 20, 150)[(n - first) % 3]
        value = bytes((n + i) % 256 for i in range(size))
        release = "0904201040%02d" % (n % 60)
        expect = {f.name: hexup(value) for f in fields[:-1]}
        expect["releaseTime"] = stamp_text(release)
        line = Line(serial(n), cons(1, prim(1, value), prim(2, stamp(release))), expect=expect)
        length = collector_statement_length("cdrFromOVF", fields, line, sys_no)
        assert abs(length - (SQL_TEXT - 1)) > 500, length
        if length > SQL_TEXT - 1:
            line.expect = None
        lines.append(line)
    return RingSet(fields, lines, setup=definition_sql("collOverflowDefine", (1,), fields))


def ring_wsms(first, count, sys_no):
    """Records of a type-325 element for the welcome short message: a
    roamer to register (an MSISDN with a leading 0, an IMSI with a TBCD
    letter), records without the extension, a known IMSI, no IMSI."""
    fields = [Field("recordExtensions", 2, {1: "1.1"}), Field("servedMSISDN", 4, {1: "1.2"}),
              Field("servedIMSI", 40, {1: "1.3"}), Field("releaseTime", 3, {1: "1.4"}, optional=0, width=0)]
    cases = [(1, "0861380013800", "46000123456789A"), (2, "8613800138001", "460001234567891"),
             (1, "8613800138002", "46000123456789A"), (1, "8613800138003", None),
             (1, "8613800138004", "460001234567895")]
    lines, wsms, known = [], [], set()
    for n in range(first, first + count):
        ext, msisdn, imsi = cases[(n - first) % len(cases)]
        release = "0904201050%02d" % (n % 60)
        kids = [prim(1, bytes([ext])), prim(2, b"\x91" + tbcd(msisdn))]
        expect = {"recordExtensions": "%02X" % ext, "servedMSISDN": msisdn, "releaseTime": stamp_text(release)}
        if imsi:
            kids.append(prim(3, tbcd(imsi)))
            expect["servedIMSI"] = imsi
        kids.append(prim(4, stamp(release)))
        lines.append(Line(serial(n), cons(1, *kids), expect=expect))
        if ext == 1 and imsi and imsi not in known:
            known.add(imsi)
            wsms.append((imsi, msisdn))
    return RingSet(fields, lines, setup=definition_sql("collWsmsDefine", (1,), fields), wsms=sorted(wsms))


def ring_roaming(first, count, sys_no):
    """The MSC ring read by the sample definition with servedIMSI as a
    type-40 field: records of foreign subscribers also go to
    cdrFromMSCSend with their country and network codes, and every record
    to OMC_PUB.mt_sms_cdr (home network 460-00)."""
    fields = qmt1_fields()
    fields[1] = Field("servedIMSI", 40, fields[1].paths, width=16)
    lines, send = [], []
    for n in range(first, first + count):
        imsi = ("460001234%06d" if n % 3 else "234150000%06d") % n
        line = ring_msc_line(n, fields, imsi=imsi)
        lines.append(line)
        if imsi[:5] != "46000":
            send.append(collector_row(fields, line, sys_no) + [imsi[:3], imsi[3:5]])
    rows = [collector_row(fields, ln, sys_no) for ln in lines]
    return RingSet(fields, lines, setup=definition_sql("mscCdrDefine_roam", QMT1_TAGS, fields),
                   copies={"CDR_DB.cdrFromMSCSend": send, "OMC_PUB.mt_sms_cdr": rows})


def ring_reserved(first, count, sys_no):
    """The MSC ring read by the sample definition with some fields renamed
    to words the server reserves (order, key, desc, select): their values
    are stored and exported like any other."""
    renamed = {"servedMSISDN": "order", "callDuration": "key", "recordingEntity": "desc", "smsResult": "select"}
    sample = qmt1_fields()
    lines = [ring_msc_line(n, sample) for n in range(first, first + count)]
    for line in lines:
        line.expect = {renamed.get(k, k): v for k, v in line.expect.items()}
    fields = [Field(renamed.get(f.name, f.name), f.type, f.paths, optional=f.optional, width=f.width) for f in sample]
    return RingSet(fields, lines, setup=definition_sql("mscCdrDefine_rsvd", QMT1_TAGS, fields))


def ring_day_seconds(first, count, sys_no):
    """MSC records whose serial n is their release time in seconds from
    2009-04-20 00:00:00 (the export and clearing tests pick the times)."""
    fields = qmt1_fields()
    release = lambda n: (datetime.datetime(2009, 4, 20) + datetime.timedelta(seconds=n)).strftime("%y%m%d%H%M%S")
    return RingSet(fields, [ring_msc_line(n, fields, release=release(n)) for n in range(first, first + count)])


RING_SETS = {"msc": ring_msc, "day_seconds": ring_day_seconds, "calls": ring_calls, "bad": ring_bad, "values": ring_values, "overflow": ring_overflow,
             "wsms": ring_wsms, "roaming": ring_roaming,
             "reserved": ring_reserved}


def collector_ring(name, first, count, sys_no):
    """The lines the collector's tests read: C the columns to compare (in
    the definition's order), S the setup statements, R the ring's values in
    order, E the rows of the hourly table, X the rows of a copy table, W
    the wsmsRoamer rows."""
    rs = RING_SETS[name](first, count, sys_no)
    out = ["C\t" + ",".join(["key_sys_id", "instance"] + [f.name for f in rs.fields] + ["srcCode"])]
    out += ["S\t" + s for s in rs.setup.splitlines() if s]
    out += ["R\t" + hexup(ln.octets) for ln in rs.lines]
    release_at = 2 + [f.name for f in rs.fields].index("releaseTime")
    rows = [collector_row(rs.fields, ln, sys_no) for ln in rs.lines if ln.expect is not None]
    out += ["E\t" + row_text(r) for r in sorted_rows(rows, release_at)]
    for table, copy in sorted(rs.copies.items()):
        out += ["X\t%s\t%s" % (table, row_text(r)) for r in sorted_rows(copy, release_at)]
    out += ["W\t%s\t%s" % w for w in rs.wsms]
    return "".join(line + "\n" for line in out)


def write_bench(directory, lines):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "cdrFromMSC1_2009_03_15_10.csv")
    with open(path, "w", newline="") as f:
        for n in range(1, lines + 1):
            rec = msc_call(n, n % 2 == 1, "460001234%06d" % n, "8613800%06d" % n, "8613900%06d" % n,
                           "090315100000", "090315100010", "09031510%02d%02d" % (n // 60 % 60, n % 60), n % 600)
            f.write(hexup(rec) + "\n")
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", metavar="DIR", help="write one big raw file into DIR and stop")
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--export-reports", action="store_true",
                    help="print the collector's version-1 reports of the JSON requests on stdin and stop")
    ap.add_argument("--definition-columns", action="store_true",
                    help="print the hourly tables' columns of the definition rows on stdin and stop")
    ap.add_argument("--collector-ring", nargs=4, metavar=("SET", "FIRST", "COUNT", "SYSNO"),
                    help="print the records of a ring set and the rows the collector stores for them")
    args = ap.parse_args()
    if args.bench:
        print(write_bench(args.bench, args.lines))
        return 0
    if args.export_reports:
        sys.stdout.write(export_reports(sys.stdin.read()))
        return 0
    if args.definition_columns:
        sys.stdout.write(definition_columns(sys.stdin.read()))
        return 0
    if args.collector_ring:
        name, first, count, sys_no = args.collector_ring
        sys.stdout.write(collector_ring(name, int(first), int(count), int(sys_no)))
        return 0
    shutil.rmtree(DATA, ignore_errors=True)
    for sc in scenarios():
        emit(sc)
    emit_field_rules()
    emit_collector_rules()
    emit_demo()
    for sc in report_scenarios():
        emit_report(sc)
    write(os.path.join(DATA, "report", "clock"), "%s\n%s\n" % (REPORT_CLOCK, REPORT_LOG_DAY))
    emit_report_rules()
    emit_qmt1_definition()
    return 0


if __name__ == "__main__":
    sys.exit(main())
