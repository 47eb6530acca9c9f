#!/usr/bin/env python3
"""Writes the program's start-up symbol order (tools/startup_order.txt) from start-up runs.

The linker puts the functions named there first and together in the program's code, so the pages
a start-up touches are few and next to each other (the kernel maps a file page's neighbours on
each fault: code spread over all of the program made nearly all of it resident). The runs are
valgrind callgrind runs, on the offscreen platform, of the main window and of a connection window
started through it, each up to its first paint (VELMORAN_EXIT_AFTER_FIRST_FRAME). A name the
program no longer has, or a new function missing from the list, only costs speed: the linker
skips the one and places the other after the listed ones.

  tools/startup_order.py [build folder]      (default: build; the program built there)
  xvfb-run -a tools/startup_order.py         the same, and the runs on an X display too
  tools/startup_order.py --costs FILE...     only print where the instructions of callgrind
                                              files went, by object (for measuring)
"""
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER_FILE = os.path.join(HERE, 'startup_order.txt')
NAME = re.compile(r'^\((\d+)\)(?: (.*))?$')
RECURSION = re.compile(r"'\d+$")


def read_profile(path):
    """(object path, symbol) -> self instructions, for every function a callgrind file shows run."""
    names = {'ob': {}, 'fn': {}}
    costs = collections.Counter()
    ob = fn = None
    after_calls = False

    def resolve(kind, text):
        m = NAME.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), text)

    with open(path, errors='replace') as f:
        for line in f:
            if line.startswith('ob='):
                ob = resolve('ob', line[3:].rstrip('\n'))
            elif line.startswith('fn='):
                fn = resolve('fn', line[3:].rstrip('\n'))
                costs[(ob, fn)] += 0
            elif line.startswith('cob='):
                resolve('ob', line[4:].rstrip('\n'))
            elif line.startswith('cfn='):
                resolve('fn', line[4:].rstrip('\n'))
            elif line.startswith('calls='):
                after_calls = True
            elif line[:1].isdigit() or (line[:1] and line[:1] in '+-*'):
                if after_calls:
                    after_calls = False  # the inclusive cost of the call: not this function's own
                    continue
                parts = line.split()
                if len(parts) >= 2 and fn is not None:
                    try:
                        costs[(ob, fn)] += int(parts[1])
                    except ValueError:
                        pass
    return costs


def print_costs(paths):
    for path in paths:
        by_object = collections.Counter()
        for (ob, _fn), c in read_profile(path).items():
            by_object[ob] += c
        total = sum(by_object.values())
        print(f'{path}: {total / 1e6:.1f} M instructions')
        for ob, c in by_object.most_common(25):
            print(f'  {c / 1e6:8.2f} M  {ob}')


def callgrind(out_pattern, args, env, trace_children=False):
    cmd = ['valgrind', '--tool=callgrind', '--demangle=no', '--callgrind-out-file=' + out_pattern]
    if trace_children:
        # The connection window, not the stand-in core's service (a real core has none).
        cmd += ['--trace-children=yes', '--trace-children-skip=*velmoran-sim*,*/sh,*/bash']
    return subprocess.Popen(cmd + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def connection_run(program, work, env):
    """A connection window started through the main window, up to its first paint; the main window
    is ended then. True when the window reported its paint."""
    report = os.path.join(work, 'first_frame.txt')
    if os.path.exists(report):
        os.remove(report)
    conn_env = dict(env, VELMORAN_EXIT_AFTER_FIRST_FRAME='connection', VELMORAN_FIRST_FRAME_FILE=report)
    run = callgrind(os.path.join(work, 'conn.%p'), [program, '--connect', '123456789'], conn_env, trace_children=True)
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline and not (os.path.exists(report) and os.path.getsize(report) > 0):
        if run.poll() is not None:
            break
        time.sleep(0.5)
    reached = os.path.exists(report) and os.path.getsize(report) > 0
    if run.poll() is None:
        run.send_signal(signal.SIGTERM)
        try:
            run.wait(timeout=120)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
    return reached


def main(argv):
    if argv[:1] == ['--costs']:
        print_costs(argv[1:])
        return 0
    build = os.path.abspath(argv[0] if argv else 'build')
    program = os.path.join(build, 'bin', 'velmoran')
    if not shutil.which('valgrind'):
        print('startup_order: valgrind is needed', file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix='vm-order-')
    os.chmod(work, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, 'config'),
               QT_QPA_PLATFORM='offscreen')
    env.pop('VELMORAN_STARTUP_MARKS', None)
    try:
        # Once natively: starts the stand-in's service, so the runs below see a core that is up.
        subprocess.run([program], env=dict(env, VELMORAN_EXIT_AFTER_FIRST_FRAME='1'), timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Offscreen, and on the X display as well when there is one (the X11 layers run there).
        platforms = ['offscreen'] + (['xcb'] if os.environ.get('DISPLAY') else [])
        for platform in platforms:
            penv = dict(env, QT_QPA_PLATFORM=platform)
            main_env = dict(penv, VELMORAN_EXIT_AFTER_FIRST_FRAME='1')
            # The main window twice: with no peers yet, and after the connection below has made
            # one a recent peer (its card is on the first page then).
            run = callgrind(os.path.join(work, 'main.%p'), [program], main_env)
            run.wait(timeout=600)
            if not connection_run(program, work, penv):
                print('startup_order: the connection window did not reach its first paint', file=sys.stderr)
                return 1
            run = callgrind(os.path.join(work, 'main.%p'), [program], main_env)
            run.wait(timeout=600)
        real_program = os.path.realpath(program)
        order = collections.Counter()
        profiles = sorted(p for p in os.listdir(work) if re.match(r'(main|conn)\.\d+$', p))
        for p in profiles:
            for (ob, fn), c in read_profile(os.path.join(work, p)).items():
                if ob and os.path.realpath(ob) == real_program and not fn.startswith('0x'):
                    # "name'2": the same function, a level deeper in a recursion.
                    order[RECURSION.sub('', fn)] += c
        if not order:
            print('startup_order: no function of the program in the profiles', file=sys.stderr)
            return 1
        # The busiest first: they share the first pages; each function once.
        names = sorted(order, key=lambda n: (-order[n], n))
        with open(ORDER_FILE, 'w') as f:
            f.writelines(n + '\n' for n in names)
        print(f'startup_order: {len(names)} functions from {len(profiles)} runs -> {ORDER_FILE}')
        return 0
    finally:
        simctl = os.path.join(build, 'bin', 'velmoran-simctl')
        if os.path.exists(simctl):
            subprocess.run([simctl, 'stop'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
