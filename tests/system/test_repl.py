#!/usr/bin/env python3
"""The interactive prompt end to end: the friendly REPL as a person types at it, and the raw REPL
and raw-paste protocols as host tools drive them, byte for byte on the console.

Usage: test_repl.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

TARNWELL = None

VERSION_LINE = b"Quillfen Tarnwell 10.3.0-alpha.3 on 2026-06-24; Raspberry Pi Pico 2 with rp2350a"
BANNER = b"\r\n" + VERSION_LINE + b"\r\n"
TITLE_DONE = "\033]0;\U0001F40DDone | 10.3.0-alpha.3\033\\".encode()
TITLE_REPL = TITLE_DONE.replace(b"Done", b"REPL")
SOFT_REBOOT = TITLE_DONE + b"soft reboot\r\n"
RAW_SOFT_REBOOT = b"soft reboot\r\n"  # the raw REPL keeps the title bar off
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"
PASTE_BANNER = b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
RAW_PASTE_ACCEPTED = b"R\x01\x80\x00\x01"
WAIT_MESSAGE_END = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def traceback(*lines):
    return b"Traceback (most recent call last):\r\n" + b"".join(line + b"\r\n" for line in lines)


ZERO_DIVISION = traceback(b'  File "<stdin>", line 1, in <module>', b"ZeroDivisionError: division by zero")


def boot(keys, seconds=5):
    """Boots a board with a fresh drive, presses a key at the wait message and types keys at the
    prompt. Returns the console output from the prompt's banner on."""
    workdir = tempfile.mkdtemp(prefix="tarnwell-repl-test-")
    cmd = [TARNWELL, "board", "--console", "stdio", "--time", "virtual", "--power-off-after", str(seconds),
           "--flash", os.path.join(workdir, "flash.bin"), "--log", os.path.join(workdir, "log.txt")]
    # Input comes from a file, so it is all there when the board starts.
    input_path = os.path.join(workdir, "stdin.bin")
    with open(input_path, "wb") as f:
        f.write(b"\r" + keys)
    with open(input_path, "rb") as f:
        proc = subprocess.run(cmd, stdin=f, capture_output=True, timeout=60, cwd=workdir)
    if proc.returncode != 0:
        raise AssertionError("tarnwell exited with %d: %s" % (proc.returncode, proc.stderr.decode()))
    out = proc.stdout
    waited = out.index(WAIT_MESSAGE_END) + len(WAIT_MESSAGE_END)
    return out[waited:]


def friendly(keys, seconds=5):
    """The friendly session after its title bar, which the prompt sets as it starts, up to the
    soft reboot that ends it (code.py runs again after that)."""
    out = boot(keys, seconds)
    assert out.startswith(TITLE_REPL), out[:80]
    out = out[len(TITLE_REPL):]
    reboot = out.find(SOFT_REBOOT)
    return out if reboot < 0 else out[:reboot + len(SOFT_REBOOT)]


def raw(keys, seconds=5):
    """A raw REPL session entered with Ctrl-A from the friendly prompt: the output from the raw
    banner on."""
    out = boot(b"\x01" + keys, seconds)
    start = out.index(RAW_BANNER)
    assert out[:start] == TITLE_REPL + BANNER + b">>> \r\n" + TITLE_DONE, out[:start]
    return out[start:]


class FriendlyRepl(unittest.TestCase):
    maxDiff = None

    def test_a_session_with_an_expression_a_block_a_traceback_and_ctrl_d(self):
        out = friendly(b"1 + 2\r" b"for i in range(3):\r" b"print(i * 10)\r\r\r" b"1/0\r" b"\x04")
        self.assertEqual(out, BANNER
                         + b">>> 1 + 2\r\n3\r\n"
                         + b">>> for i in range(3):\r\n"
                         + b"...     print(i * 10)\r\n"
                         + b"...     \r\n"        # Enter on the indented empty line
                         + b"... \r\n"            # gives an unindented one; Enter runs the loop
                         + b"0\r\n10\r\n20\r\n"
                         + b">>> 1/0\r\n" + ZERO_DIVISION
                         + b">>> \r\n" + SOFT_REBOOT)

    def test_auto_indent_follows_nested_blocks_and_one_blank_line_ends_it(self):
        # Backspace on an indented line takes away one level; a line of only spaces ends the
        # indenting, whatever the depth, and the empty line after it ends the statement.
        out = friendly(b"for i in range(3):\r" b"if i:\r" b"print(i)\r" b"\x7fprint('-')\r" b"\r" b"\r"
                       b"if True:\r" b"\r" b"\r")
        self.assertEqual(out, BANNER
                         + b">>> for i in range(3):\r\n"
                         + b"...     if i:\r\n"
                         + b"...         print(i)\r\n"
                         + b"...         " + b"\b\b\b\b\x1b[K" + b"print('-')\r\n"
                         + b"...     \r\n"
                         + b"... \r\n"
                         + b"-\r\n1\r\n-\r\n2\r\n-\r\n"
                         + b">>> if True:\r\n"
                         + b"...     \r\n"
                         + b"... \r\n"
                         + traceback(b'  File "<stdin>", line 3', b"SyntaxError: invalid syntax")
                         + b">>> ")

    def test_ctrl_d_soft_reboot_runs_code_py_again(self):
        out = boot(b"\x04")
        session = TITLE_REPL + BANNER + b">>> \r\n" + SOFT_REBOOT
        self.assertTrue(out.startswith(session), out)
        self.assertTrue(out[len(session):].startswith(b"\x1b[2K\x1b[0Gcode.py output:\r\n"), out)
        self.assertIn(b"Hello World!\r\n", out)

    def test_enter_ctrl_c_ctrl_d_and_ctrl_b_on_empty_and_typed_lines(self):
        out = friendly(b"\r" b"abc\x03" b"x = 4\x04\r" b"x\r" b"\x02" b"\x04")
        self.assertEqual(out, BANNER
                         + b">>> \r\n"                  # Enter on an empty line: a new prompt
                         + b">>> abc\r\n"               # Ctrl-C drops the line
                         + b">>> x = 4\r\n"             # Ctrl-D on a typed line does nothing
                         + b">>> x\r\n4\r\n"
                         + b">>> \r\n" + BANNER         # Ctrl-B: the banner again
                         + b">>> \r\n" + SOFT_REBOOT)

    def test_ctrl_c_on_a_continuation_line_drops_the_whole_statement(self):
        out = friendly(b"if True:\rprint('no')\x03" b"print('yes')\r")
        self.assertEqual(out, BANNER + b">>> if True:\r\n...     print('no')\r\n>>> print('yes')\r\nyes\r\n>>> ")

    def test_open_brackets_strings_and_backslashes_ask_for_more_lines(self):
        out = friendly(b"(1 +\r2)\r" b"'''a\rb'''\r" b"3 + \\\r4\r" b"'(' + ')'\r")
        self.assertEqual(out, BANNER
                         + b">>> (1 +\r\n... 2)\r\n3\r\n"
                         + b">>> '''a\r\n... b'''\r\n'a\\nb'\r\n"
                         + b">>> 3 + \\\r\n... 4\r\n7\r\n"
                         + b">>> '(' + ')'\r\n'()'\r\n>>> ")

    def test_system_exit_leaves_the_prompt_with_its_value_printed(self):
        cases = [
            (b"raise SystemExit\r", b""),
            (b"raise SystemExit(3)\r", b""),
            (b"raise SystemExit('bye')\r", b"bye\r\n"),
        ]
        for keys, printed in cases:
            with self.subTest(keys=keys):
                out = friendly(keys)
                self.assertEqual(out, BANNER + b">>> " + keys[:-1] + b"\r\n" + printed + SOFT_REBOOT)

    def test_a_syntax_error_is_reported_and_the_prompt_goes_on(self):
        out = friendly(b"1 +\r" b"2\r")
        self.assertTrue(out.startswith(BANNER + b">>> 1 +\r\nTraceback (most recent call last):\r\n"), out)
        self.assertIn(b"SyntaxError", out)
        self.assertTrue(out.endswith(b">>> 2\r\n2\r\n>>> "), out)

    def test_paste_mode_runs_the_text_as_a_file_with_its_own_indentation(self):
        out = friendly(b"\x05" b"def f():\r    return 6 * 7\r\rprint(f())\r" b"\x04"
                       b"\x05" b"print('dropped')\x03")
        self.assertEqual(out, BANNER + b">>> " + PASTE_BANNER
                         + b"def f():\r\n=== " + b"    return 6 * 7\r\n=== " + b"\r\n=== "
                         + b"print(f())\r\n=== " + b"\r\n"
                         + b"42\r\n"
                         + b">>> " + PASTE_BANNER + b"print('dropped')\r\n>>> ")

    def test_history_recalls_a_line_to_edit(self):
        out = friendly(b"y = 21\r" b"\x1b[A\x7f\x7f42\r" b"y\r")
        self.assertEqual(out, BANNER + b">>> y = 21\r\n"
                         + b">>> y = 21" + b"\b\x1b[K" * 2 + b"42\r\n"
                         + b">>> y\r\n42\r\n>>> ")

    def test_tab_completes_globals_and_the_import_keyword(self):
        out = friendly(b"telescope = 5\r" b"tel\t * 2\r" b"imp\t\x03")
        self.assertEqual(out, BANNER + b">>> telescope = 5\r\n"
                         + b">>> telescope * 2\r\n10\r\n"
                         + b">>> import \r\n>>> ")

    def test_tab_lists_several_candidates_and_redraws_the_line(self):
        out = friendly(b"telescope = 1\r" b"television = 2\r" b"tele\t\x03")
        self.assertEqual(out, BANNER + b">>> telescope = 1\r\n>>> television = 2\r\n"
                         + b">>> tele\r\ntelescope       television\r\n>>> tele\r\n>>> ")


class RawRepl(unittest.TestCase):
    maxDiff = None

    def test_a_program_gets_ok_its_output_and_two_end_marks(self):
        out = raw(b"print('hi')\x04" b"for i in range(2):\n    print(i)\n\x04")
        self.assertEqual(out, RAW_BANNER + b">" + b"OKhi\r\n\x04\x04>" + b"OK0\r\n1\r\n\x04\x04>")

    def test_an_error_goes_between_the_two_end_marks(self):
        out = raw(b"print('before')\n1/0\x04")
        self.assertEqual(out, RAW_BANNER + b">OKbefore\r\n\x04"
                         + traceback(b'  File "<stdin>", line 2, in <module>', b"ZeroDivisionError: division by zero")
                         + b"\x04>")

    def test_ctrl_c_drops_the_buffer_and_ctrl_a_shows_the_banner_again(self):
        out = raw(b"junk\x03print(2)\x04" b"more junk\x01print(3)\x04")
        self.assertEqual(out, RAW_BANNER + b">OK2\r\n\x04\x04>" + RAW_BANNER + b">OK3\r\n\x04\x04>")

    def test_ctrl_d_on_an_empty_buffer_soft_reboots_into_the_raw_repl(self):
        out = raw(b"\x04" b"print(5)\x04")
        self.assertEqual(out, RAW_BANNER + b">OK\r\n" + RAW_SOFT_REBOOT + RAW_BANNER + b">OK5\r\n\x04\x04>")

    def test_system_exit_leaves_the_raw_repl(self):
        out = raw(b"raise SystemExit\x04")
        self.assertEqual(out, RAW_BANNER + b">OK\x04\x04" + RAW_SOFT_REBOOT + RAW_BANNER + b">")

    def test_ctrl_b_returns_to_the_friendly_repl(self):
        out = raw(b"\x02" b"7 * 6\r")
        self.assertEqual(out, RAW_BANNER + b">\r\n" + TITLE_REPL + BANNER + b">>> 7 * 6\r\n42\r\n>>> ")

    def test_a_program_too_big_for_the_memory_is_answered_with_its_error(self):
        # 600 kB: more than the board's whole RAM, so the buffer can't hold it whatever the heap.
        out = raw(b"x = 1\n" * 100000 + b"\x04" + b"print(8)\x04", seconds=15)
        head = RAW_BANNER + b">OK\x04"
        tail = b"\r\n\x04>OK8\r\n\x04\x04>"
        self.assertTrue(out.startswith(head) and out.endswith(tail), out[:200] + b"..." + out[-100:])
        self.assertIn(b"MemoryError", out[len(head):-len(tail)])

    def test_unknown_raw_commands_are_refused(self):
        out = raw(b"\x05B\x01" b"print(1)\x04")
        self.assertEqual(out, RAW_BANNER + b">R\x00>OK1\r\n\x04\x04>")


class RawPaste(unittest.TestCase):
    maxDiff = None

    def test_a_transfer_is_accepted_with_the_window_size_and_run(self):
        out = raw(b"\x05A\x01" b"print('pasted')\n" b"\x04")
        self.assertEqual(out, RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x04" + b"pasted\r\n\x04\x04>")

    def test_each_full_window_is_acknowledged(self):
        program = b"x = '" + b"a" * 300 + b"'\nprint(len(x))\n"
        self.assertEqual(len(program), 321)  # two full windows and a part
        out = raw(b"\x05A\x01" + program + b"\x04")
        self.assertEqual(out, RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x01\x01" + b"\x04" + b"300\r\n\x04\x04>")

    def test_a_run_time_error_is_framed_like_the_raw_repl(self):
        out = raw(b"\x05A\x01" b"1/0\n" b"\x04")
        self.assertEqual(out, RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x04" + b"\x04" + ZERO_DIVISION + b"\x04>")

    def test_a_syntax_error_ends_the_transfer_early_and_the_rest_is_dropped(self):
        out = raw(b"\x05A\x01" b"1 +\nprint('never')\n" b"\x04" b"print(3)\x04")
        self.assertTrue(out.startswith(RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x04\x04Traceback"), out)
        self.assertIn(b"SyntaxError", out)
        self.assertNotIn(b"never\r\n", out)
        self.assertTrue(out.endswith(b"\x04>OK3\r\n\x04\x04>"), out)

    def test_ctrl_c_from_the_host_ends_the_transfer_with_keyboard_interrupt(self):
        out = raw(b"\x05A\x01" b"print(1)\n" b"\x03" b"print(4)\x04")
        # 0x04 for the end of the data, 0x04 for the end of the (empty) output, the error, 0x04.
        head = RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x04\x04"
        tail = b"\r\n\x04>OK4\r\n\x04\x04>"
        self.assertTrue(out.startswith(head) and out.endswith(tail), out)
        self.assertIn(b"KeyboardInterrupt", out[len(head):-len(tail)])
        self.assertNotIn(b"1\r\n", out[len(head):-len(tail)], "the program must not run")

    def test_system_exit_in_a_transfer_leaves_the_raw_repl(self):
        out = raw(b"\x05A\x01" b"raise SystemExit(2)\n" b"\x04")
        self.assertEqual(out, RAW_BANNER + b">" + RAW_PASTE_ACCEPTED + b"\x04" + b"\x04\x04" + RAW_SOFT_REBOOT
                         + RAW_BANNER + b">")


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
