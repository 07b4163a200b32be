#!/usr/bin/python3
"""The debug console end to end: the test host (omc_host) with its console,
a real telnet client on a pseudo-terminal whose screen pyte renders, and two
net-snmp snmpd agents serving the sample port table through
tests/peers/table_agent.py.

    console_e2e.py --host build/tests/host/omc_host [--work DIR]

Addresses 127.0.24.1 (the host), .2 and .3 (the agents), .4 and .5 (the
allow-listed clients), .6 (a client off the allow-list); key shift 882820.
Every program it starts is stopped by its process id, also on failure.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
SAMPLES = os.path.join(SOURCE, "plat", "debug", "testdata")
TABLE_AGENT = os.path.join(SOURCE, "tests", "peers", "table_agent.py")

HOST = "127.0.24.1"
AGENTS = ["127.0.24.2", "127.0.24.3"]
CLIENTS = ["127.0.24.4", "127.0.24.5"]
STRANGER = "127.0.24.6"
SHIFT = 882820

PORT_CONFIG = ".1.3.6.1.4.1.32473.1.3.2.1.1."
PORT_SAVE = ".1.3.6.1.4.1.32473.1.3.2.1.2.0"
VALUES = PORT_CONFIG + "0 octet 0100a000\n" + PORT_CONFIG + "1 octet 03012c00\n" + PORT_SAVE + " octet 00\n"

WELCOME = "Welcome to enter debug world!"
CLOSED = "Connection closed by foreign host."
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

ARGS = None


def wait_for(cond, timeout=5.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    return cond()


def udp_port_held(ip, port):
    """Whether a socket holds the UDP port of the address, read from the
    kernel's table: a probe by bind() could take the port from a peer just
    starting."""
    want = socket.inet_aton(ip)
    with open("/proc/net/udp") as table:
        next(table)
        for line in table:
            local = line.split()[1]
            addr, _, p = local.partition(":")
            raw = int(addr, 16).to_bytes(4, sys.byteorder)
            if int(p, 16) == port and raw in (want, bytes(4)):
                return True
    return False


class Process:
    """A program in the background, its output in a file; stopped by pid."""

    def __init__(self, args, out, env=None, cwd=None):
        self.out = out
        with open(out, "wb") as f:
            self.proc = subprocess.Popen(args, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         env=env, cwd=cwd)

    def output(self):
        with open(self.out, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Agent(Process):
    """snmpd on ip:4957 serving a values file below 1.3.6.1.4.1.32473.1.3."""

    def __init__(self, folder, ip):
        os.makedirs(os.path.join(folder, "persist"))
        os.makedirs(os.path.join(folder, "nomibs"))
        self.values = os.path.join(folder, "values.txt")
        with open(self.values, "w") as f:
            f.write(VALUES)
        conf = os.path.join(folder, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("agentaddress udp:%s:4957\nrwcommunity public 127.0.0.0/8\n"
                    "pass_persist .1.3.6.1.4.1.32473.1.3 /usr/bin/python3 %s %s\n" % (ip, TABLE_AGENT, self.values))
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(folder, "persist"))
        super().__init__(["snmpd", "-f", "-C", "-c", conf, "-M", os.path.join(folder, "nomibs"), "-Lf",
                          os.path.join(folder, "snmpd.log")], os.path.join(folder, "snmpd.out"), env=env)
        self.ip = ip

    def ready(self):
        return wait_for(lambda: udp_port_held(self.ip, 4957))

    def put(self, oid, value):
        """The octet string value of one object, hex digits."""
        with open(self.values) as f:
            lines = [l for l in f if l.split()[:1] != [oid]]
        with open(self.values, "w") as f:
            f.writelines(lines + ["%s octet %s\n" % (oid, value)])

    def value_of(self, oid):
        with open(self.values) as f:
            for line in f:
                words = line.split()
                if len(words) >= 3 and words[0] == oid:
                    return words[2]
        return ""


class Terminal:
    """telnet from an address of its own on an 80x25 pseudo-terminal; its
    output rendered by pyte and kept as plain text."""

    def __init__(self, from_ip, port=4965):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("telnet", ["telnet", "-b", from_ip, HOST, str(port)])
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.ended = False

    def pump(self, wait=0.0):
        while True:
            r, _, _ = select.select([self.fd], [], [], wait)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                self.ended = True
                return
            self.raw += data
            self.stream.feed(data)
            wait = 0.0

    def text(self):
        """Everything shown so far, escape sequences removed."""
        return ESCAPES.sub("", self.raw.decode("latin-1"))

    def rows(self):
        return self.screen.display

    def wait(self, cond, timeout=5.0):
        end = time.monotonic() + timeout
        while True:
            self.pump(0.02)
            if cond():
                return True
            if time.monotonic() > end or self.ended:
                return cond()

    def shows(self, text, timeout=5.0, since=0):
        return self.wait(lambda: text in self.text()[since:], timeout)

    def mark(self):
        return len(self.text())

    def cursor_row(self):
        return self.rows()[self.screen.cursor.y].rstrip()

    def at_prompt(self, prompt, timeout=5.0):
        return self.wait(lambda: self.cursor_row().endswith(prompt), timeout)

    def type(self, text):
        os.write(self.fd, text.encode("latin-1"))

    def line(self, text):
        """A line as the operator types it; telnet sends it on Enter."""
        self.type(text + "\r")

    def cell(self, row, col):
        """The character at 1-based row and column with its colour."""
        c = self.screen.buffer[row - 1][col - 1]
        return c.data, c.fg, c.bold

    def close(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            os.close(self.fd)
            self.pid = 0


def lay_station(station):
    conf = os.path.join(station, "conf")
    mib = os.path.join(conf, "MIB_files")
    os.makedirs(mib)
    for name in os.listdir(os.path.join(SAMPLES, "mib")):
        if name.endswith(".txt") and name != "mib_write_tree.txt":
            shutil.copy(os.path.join(SAMPLES, "mib", name), mib)
    shutil.copy(os.path.join(SAMPLES, "menu", "menu_tree.txt"), mib)
    shutil.copy(os.path.join(SAMPLES, "menu", "menu_page"), conf)
    shutil.copy(os.path.join(SAMPLES, "menu", "menu_page2"), conf)
    files = {
        "qdvk_conf.txt": "bind ip=%s\nshm key shift=%d\nconsole allow ip=%s\nconsole allow ip=%s\n"
                         % (HOST, SHIFT, CLIENTS[0], CLIENTS[1]),
        "rizedad.conf": "4965=tcp,2,buffer\n",
        "snmp.conf": "[manager]\ncommunity=public\n",
        "debug.conf": "// the console of the end-to-end test\nSystem Type = GSM;\nMMI Switch = ON;\nInterface = lo;\n",
        "MIB_files/System_IP_List.txt": "omcPort_0_1 east;%s\nomcPort_0_2 west;%s\nomcAlarm_0_1 north;%s\n"
                                        % (AGENTS[0], AGENTS[1], AGENTS[0]),
    }
    for name, text in files.items():
        with open(os.path.join(conf, name), "w") as f:
            f.write(text)
    os.chmod(os.path.join(conf, "snmp.conf"), 0o600)


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A short folder of its own by default: the station's paths do not
        # depend on where the checkout is.
        cls.work = ARGS.work or tempfile.mkdtemp(prefix="omc_console.", dir="/tmp")
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.station = os.path.join(cls.work, "station")
        lay_station(cls.station)
        cls.agents = []
        cls.host = None
        try:
            for i, ip in enumerate(AGENTS):
                cls.agents.append(Agent(os.path.join(cls.work, "agent%d" % (i + 1)), ip))
            for a in cls.agents:
                assert a.ready(), a.output()
            cls.host = Process([ARGS.host, cls.station], os.path.join(cls.work, "host.out"))
            assert wait_for(lambda: "\nready\n" in cls.host.output()), cls.host.output()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.host is not None:
            cls.host.stop()
        for a in cls.agents:
            a.stop()
        if not ARGS.work:
            shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()

    def client(self, ip):
        t = Terminal(ip)
        self.terminals.append(t)
        return t

    def command(self, t, prompt, line, expect, timeout=5.0):
        """At the prompt, a line; what it showed after it, once expect is there."""
        self.assertTrue(t.at_prompt(prompt), "no %r prompt:\n%s" % (prompt, "\n".join(t.rows())))
        since = t.mark()
        t.line(line)
        self.assertTrue(t.shows(expect, timeout, since), "%r did not show %r:\n%s" % (line, expect, t.text()[since:]))
        return t.text()[since:]

    def test_1_a_session(self):
        t = self.client(CLIENTS[0])
        # The greeting of the transport, then the console's own page: its help.
        self.assertTrue(t.shows(WELCOME))
        self.assertTrue(t.shows("Command  Help  Menu"), t.text())
        self.assertTrue(t.shows('-->Press "Esc" then "Enter"<--'))

        # The main page: slot names, the alive modules' versions at their
        # places (transport slot 0, SNMP engine slot 11, console slot 13),
        # banner, address line, clock.
        t.line("x")
        self.assertTrue(t.wait(lambda: "current time:" in t.rows()[24]), "\n".join(t.rows()))
        rows = t.rows()
        # Lines 0 and 1 of the page file both go to row 1 ("\\x1b[0H" is row 1).
        self.assertTrue(rows[0].startswith("a -- IPTR        b -- CDR         l -- SNMP"), rows[0])
        self.assertIn("n -- DEBUG       r -- R16", rows[1])
        self.assertEqual(rows[4][27:36], "(V1.0.01)")
        self.assertEqual(rows[15][27:36], "(V1.0.01)")
        self.assertEqual(rows[5][51:60], "(V1.0.01)")
        self.assertIn("***      GSM Version Unset     ***", rows[19])
        self.assertEqual(rows[21][9:29], "Local IP: %s" % HOST)
        self.assertEqual(rows[21][59:62], "1/2")
        self.assertTrue(rows[23].startswith(" " * 24 + "system start time:"))
        first = rows[24]
        self.assertTrue(t.wait(lambda: t.rows()[24] != first, 3), "the clock runs")

        # The transport's page 0 (its help on opening), then its page 2 of
        # flow statistics with live counters.
        t.line("a")
        self.assertTrue(t.shows("log src portno1 and dst portno2"), t.text()[-2000:])
        t.line("2")
        self.assertTrue(t.wait(lambda: "Flow Statistics (PORT 4950 - 4965)" in "\n".join(t.rows())))
        counters = lambda: t.rows()[20][19:78]  # received and sent at port 4965
        self.assertTrue(t.wait(lambda: re.fullmatch(r"([0-9A-F]{2} ){19}[0-9A-F]{2}", counters()) is not None),
                        "\n".join(t.rows()))
        before = counters()
        t.line("7")  # no page 7: the key only counts as received
        self.assertTrue(t.wait(lambda: counters() != before), before)

        # A command for the transport's monitor, typed on its page 0.
        t.line("0")
        t.type("\x1b\r")
        self.command(t, "IPTR>", "set on 4999 1", "error port number, should be : 4950-4972!")

        # The SNMP engine's page 1: its counters move with a GET of the host's agent.
        t.line("x")
        t.line("l")
        self.assertTrue(t.shows("Commands provided now:"))
        t.line("1")
        self.assertTrue(t.wait(lambda: "MIB-CSTA" in "\n".join(t.rows())), "\n".join(t.rows()))
        get_in = lambda: [r for r in t.rows() if r.startswith("get in")][0][19:30]
        self.assertTrue(t.wait(lambda: re.fullmatch(r"([0-9A-F]{2} ){3}[0-9A-F]{2}", get_in()) is not None))
        before = get_in()
        subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "1", "-r", "0", "%s:4957" % HOST,
                        "1.3.6.1.4.1.32473.99.1.0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(t.wait(lambda: get_in() != before), before)

        # The console: its help, the CMM> prompt in bright white, cfg mode.
        t.line("x")
        t.line("n")
        self.assertTrue(t.shows("Command  Help  Menu", since=t.mark()))
        t.type("\x1b\r")
        self.assertTrue(t.at_prompt("CMM>"))
        row, col = t.screen.cursor.y + 1, t.screen.cursor.x - 3
        self.assertEqual([t.cell(row, col + i) for i in range(4)],
                         [(ch, "white", True) for ch in "CMM>"])
        out = self.command(t, "CMM>", "cfg", "|quit           :  exit the debug telnet interview             ")
        self.assertIn("* Configure Help Menu *", out)
        self.assertIn("|cd             :  go to the object use name or oid or other control char      |", out)
        # The prompt comes back by itself in cfg mode.
        self.command(t, "CFG>", "cd 1.3.2", "Name    : omcPortMib")
        self.command(t, "CFG>", "pwd", "1.3.6.1.4.1.32473.1.3.2")
        self.command(t, "CFG>", "cd ./1", "Name    : omcPort")

        # get and set on the port table of both agents. Entering the leaf
        # lists it once: its open instances, the lowest one read.
        out = self.command(t, "CFG>", "cd ./1", "Speed = 160", timeout=8)
        self.assertIn("Name    : portConfig", out)
        self.assertIn("Instance: #0  (16 ): #0   #1   \r\n", out)
        out = self.command(t, "CFG>", "get #1", "Speed = 300", timeout=8)
        self.assertIn("|---(1) Enable = 1 (Open) \r\n          |---(2) Mode = 1 (Manual) \r\n", out)
        # After a list only the first host is selected: both again. The
        # prompt comes back by itself.
        out = self.command(t, "CFG>", "select 1 2", AGENTS[1])
        self.assertEqual(len(re.findall(r"127\.0\.24\.[23] +Yes", out)), 2, out)
        self.assertTrue(t.at_prompt("CFG>"))
        t.line("set #1.speed=500")
        for a in self.agents:
            self.assertTrue(wait_for(lambda: a.value_of(PORT_CONFIG + "1") == "0301f400"), a.ip)
            self.assertEqual(a.value_of(PORT_CONFIG + "0"), "0100a000")
        self.command(t, "CFG>", "get #1", "Speed = 500", timeout=8)

        # The menu mode.
        self.command(t, "CFG>", "cmm", "Command  Help  Menu")
        t.type("\x1b\r")
        out = self.command(t, "CMM>", "menu", "QMT2 System Configer Menu")
        for item in ("Port", "Alarm", "AlarmMib", "Empty"):
            self.assertIn("   %s   " % item, out)
        out = self.command(t, "MENU>", "cd 1", "|---(3) Stats")
        self.assertIn("Name    : Port", out)
        self.assertIn("|---(1) Config_A", out)
        self.command(t, "MENU>", "cd ..", "|---(4) Empty")
        self.command(t, "MENU>", "help cd", "Enter the child menu item whose id is 'XX' ")

        # Leaving: q closes the connection, the console lets go of the client.
        t.line("q")
        self.assertTrue(t.shows(CLOSED))

    def test_1_b_list_remark_save(self):
        # The last session's change was saved on both hosts when it quit.
        for a in self.agents:
            self.assertTrue(wait_for(lambda: a.value_of(PORT_SAVE) == "01"), a.ip)
        # Every port on the agents: 0, 1 and 5 open, the others closed.
        for a in self.agents:
            for i in range(16):
                a.put("%s%d" % (PORT_CONFIG, i), "0104b000" if i in (0, 1, 5) else "0000a000")
        t = self.client(CLIENTS[0])
        self.assertTrue(t.shows("Command  Help  Menu"), t.text())
        t.type("\x1b\r")
        self.command(t, "CMM>", "cfg", "|quit           :  exit the debug telnet interview             ")
        # Entering the leaf lists it once: its open instances and the lowest one.
        out = self.command(t, "CFG>", "cd 1.3.2.1.1", "|---(3) Speed = 1200", timeout=8)
        self.assertIn("Instance: #0  (16 ): #0   #1   #5   \r\nportConfig  #0", out)

        # list: the open instances, each with its fields, then the summary;
        # the prompt comes back by itself after each command.
        out = self.command(t, "CFG>", "list", "Instance: #0  (16 ): #0   #1   #5", timeout=8)
        self.assertEqual([line.strip() for line in out.split("\r\n") if line.startswith("portConfig")],
                         ["portConfig  #0", "portConfig  #1", "portConfig  #5"])
        self.assertEqual(out.count("|---(3) Speed = 1200"), 3)
        out = self.command(t, "CFG>", "list -a -e 4-6", "Instance: #0  (16 ): #0   #1   #5", timeout=8)
        self.assertEqual([line.strip() for line in out.split("\r\n") if line.startswith("portConfig")],
                         ["portConfig  #4", "portConfig  #5", "portConfig  #6"])
        self.assertNotIn("Speed", out)
        self.command(t, "CFG>", "list -f[9]", "Error   : Please input number between 1-4!")
        self.command(t, "CFG>", "list 5", "Error   : Please input number!format list:2-10")
        self.command(t, "CFG>", "list 3-20", "Error   : The max instance num is 15!")

        # remark: its lines on the screen, a line of the remark on a row of its own.
        self.command(t, "CFG>", "remark", "traffic back.")
        rows = t.rows()
        at = [i for i, r in enumerate(rows) if r.startswith("Remark  : ")][-1]
        self.assertEqual(rows[at].rstrip(), "Remark  :    Settings of one port, one instance per port.")
        self.assertEqual(rows[at + 1].rstrip(), "             Mode Loop sends the port's traffic back.")

        # save: nothing changed; then after a set, the module's save leaf is
        # written on the host the list left selected.
        self.command(t, "CFG>", "save", "Fail    : No change the data ,so not need to save!")
        self.command(t, "CFG>", "set #5.speed=700", "Speed = 700", timeout=8)
        self.assertTrue(wait_for(lambda: self.agents[0].value_of(PORT_CONFIG + "5") == "0102bc00"))
        self.assertEqual(self.agents[1].value_of(PORT_CONFIG + "5"), "0104b000")
        # The module's save leaf idle again.
        for a in self.agents:
            a.put(PORT_SAVE, "00")
        self.command(t, "CFG>", "save", "Saving the module of omcPort,NOW!")
        self.assertTrue(t.shows("(State: Successful!)", 8))
        self.assertTrue(wait_for(lambda: self.agents[0].value_of(PORT_SAVE) == "01"))
        self.assertEqual(self.agents[1].value_of(PORT_SAVE), "00")
        t.line("q")
        self.assertTrue(t.shows(CLOSED))

    def test_2_clients(self):
        # A new client is greeted by the console's help again.
        first = self.client(CLIENTS[0])
        self.assertTrue(first.shows("Command  Help  Menu"), first.text())
        first.type("\x1b\r")
        self.assertTrue(first.at_prompt("CMM>"))

        # A second client replaces the first, which is told so.
        second = self.client(CLIENTS[1])
        self.assertTrue(second.shows(WELCOME))
        self.assertTrue(first.shows(CLOSED))
        self.assertRegex(first.text(), r"Sorry! 127\.0\.24\.5:\d+ has connected to the server")
        self.assertTrue(first.shows("your connection is cut, bye bye!"))
        # The console still has its client: the newcomer's "x" is a key, and
        # the typed line the first one left open takes it. ESC ends that
        # line, "x" shows the main page.
        second.type("\x1b\r")
        second.line("x")
        self.assertTrue(second.wait(lambda: "current time:" in second.rows()[24]), "\n".join(second.rows()))
        second.line("n")
        self.assertTrue(second.shows("Command  Help  Menu"))
        second.type("\x1b\r")
        self.command(second, "CMM>", "log status", "log error off")

        # Off the allow-list: shut out, the session goes on.
        stranger = self.client(STRANGER)
        self.assertTrue(stranger.shows(CLOSED))
        self.assertNotIn("Welcome", stranger.text())
        second.type("\x1b\r")
        self.command(second, "CMM>", "help", "Command  Help  Menu")

        # exit ends the session at the transport.
        second.type("\x1b\r")
        self.assertTrue(second.at_prompt("CMM>"))
        second.line("exit")
        self.assertTrue(second.shows(CLOSED))

    def test_3_host_stops_cleanly(self):
        self.assertEqual(self.host.stop(), 0)
        out = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
        # The console's segment, the rings, the SNMP log ring, the heartbeat area.
        for base in (0xA0600000, 0x60000000, 0x60000001, 0x112233):
            self.assertNotIn("0x%08x" % (base + SHIFT), out)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--work", help="the working folder (default: a new one under /tmp, removed at the end)")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
