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

Everything under tests/data/ is made by this script; edit the script, not
the data.
"""
import argparse
import binascii
import os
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
        text += "%s %s%s," % (f.name, coltype(f), " NOT NULL" if f.optional == 0 else "")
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
    select = "SELECT fieldName,type,optional,width,tag1 FROM CDR_DB.mscCdrDefine where fileOrder>0 ORDER BY fileOrder"
    for name, bad in (("bad_name_space", "f1 INT, x"), ("bad_name_quote", "f1'"), ("bad_name_empty", ""),
                      ("bad_name_long", "f" * 64)):
        sc.append(Scenario("field_" + name, f + [Field(bad, 1, {1: "1.5"})], {RAW: [small(1)]},
                           status=255, outputs=False, stdout="[ERR 0][load_cdr_def]:%s\n" % select))
    sc.append(Scenario("field_name_longest", f + [Field("f" * 63, 1, {1: "1.5"})], {RAW: [small(1)]}))
    long_path = "1.5" + ".1" * 10
    assert len(long_path) == 23
    sc.append(Scenario("field_tag_path_longest", f + [Field("f5", 1, {1: long_path})], {RAW: [small(1)]}))
    sc.append(Scenario("field_tag_path_too_long", f + [Field("f5", 1, {1: long_path + "0"})], {RAW: [small(1)]},
                       status=255, outputs=False, stdout="[ERR 0][load_cdr_def]:%s\n" % select))
    many = [Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)] + \
           [Field("x%03d" % i, 10, {1: "1.%d" % (i + 2)}) for i in range(126)]
    sc.append(Scenario("fields_127", many, {RAW: [Line(serial(1), REC_7, expect={"releaseTime": ZERO})]}))
    sc.append(Scenario("fields_128", many + [Field("x999", 10, {1: "1.0"})], {RAW: [small(1)]}, status=255, outputs=False,
                       stdout="[ERR][load_cdr_def]:The field count define in mscCdrDefine is out of range [128 >= 128]\n"))

    # Report mode reads the cdrFromMSC files into cdrFromMSC_temp and, until
    # the report writer is built in, writes nothing.
    fr = [Field("name0", 0, {1: "1.0"}, width=40), Field("location", 9, {1: "1.2"}),
          Field("releaseTime", 3, {1: "1.1"}, optional=0, width=0)]

    def loc_line(n, lac, ci):
        return Line(serial(n), cons(1, prim(0, b"ABCDEFGHIJKLMNOP"), cons(2, integer(0, lac), integer(1, ci))),
                    expect={"releaseTime": ZERO})
    qmt_files = {RAW: [loc_line(1, 12345678, 123456), loc_line(2, 1, 10)],
                 "cdrFromPPS1_2009_03_15_10.csv": ["not a record\n"]}
    sc.append(Scenario("report_mode_writes_nothing", fr, qmt_files, cdr_type="cdrFromMSCqmt",
                       table="mscCdrDefine_qmt1"))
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


def demo_files():
    def calls(first, count, hour):
        out = []
        for i in range(count):
            n = first + i
            m = 10 + i
            out.append(msc_call(n, i % 2 == 1, "4600012345678%02d" % (n % 100), "861380013%04d" % n,
                                "861390013%04d" % n, "090315%02d%02d00" % (hour, m), "090315%02d%02d10" % (hour, m),
                                "090315%02d%02d40" % (hour, m), 30 + i))
        return out
    files = {
        "cdrFromMSC1_2009_03_15_10.csv": calls(1001, 4, 10),
        "cdrFromMSC2_2009_03_15_10.csv": calls(2001, 3, 10),
        "cdrFromMSC1_2009_03_15_11.csv": calls(1005, 2, 11),
        "cdrFromMSC1_2009_03_16_00.csv": calls(1007, 2, 0),
        "cdrFromPPS1_2009_03_15_10.csv": [
            pps_record(501, False, "8613800011111", "090315101500", 120, 5000),
            pps_record(502, True, "8613800011111", "090315103000", 10000, 4880),
            pps_record(503, False, "8613800022222", "090315104500", 60, 800)],
    }
    return {name: "".join(hexup(rec) + "\n" for rec in recs) for name, recs in files.items()}


def emit_demo():
    base = os.path.join(DATA, "demo_raw")
    counts = []
    for name, text in sorted(demo_files().items()):
        write(os.path.join(base, name), text)
        counts.append("%s\t%d\n" % (name, text.count("\n")))
    write(os.path.join(DATA, "demo_rows.tsv"), "".join(counts))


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
    args = ap.parse_args()
    if args.bench:
        print(write_bench(args.bench, args.lines))
        return 0
    shutil.rmtree(DATA, ignore_errors=True)
    for sc in scenarios():
        emit(sc)
    emit_field_rules()
    emit_demo()
    return 0


if __name__ == "__main__":
    sys.exit(main())
