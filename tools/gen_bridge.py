#!/usr/bin/env python3
"""Generates the core call surface from the one call table (src/bridge/core_calls.tsv).

Outputs (into the directory given by --out):
  velmoran_core_exports.h  C prototypes of every "wire_" export
  velmoran_impl.h/.cpp     the front end's VelmoranImpl, one method per core function
  simcore_exports.cpp      the stand-in core's export shims
  core_call_cases.inc      one sample call per function, for the table-driven bridge test
  core_functions.inc       name, kind, result and argument names of every function (stand-in service)
"""
import argparse
import json
import os
import re
import sys

PARAM = {
    'text': 'const QString &', 'text?': 'const std::optional<QString> &',
    'text_list': 'const QStringList &', 'bytes': 'const QByteArray &', 'uuid': 'const QUuid &',
    'i32_list': 'const QList<int32_t> &', 'bool': 'bool', 'i32': 'int32_t', 'u32': 'uint32_t',
    'u64': 'uint64_t', 'usize': 'uint64_t',
}
NATIVE = {
    'text': 'wire_uint_8_list *', 'text?': 'wire_uint_8_list *', 'text_list': 'wire_StringList *',
    'bytes': 'wire_uint_8_list *', 'uuid': 'wire_uint_8_list *', 'i32_list': 'wire_int_32_list *',
    'bool': 'bool', 'i32': 'int32_t', 'u32': 'uint32_t', 'u64': 'uint64_t', 'usize': 'uintptr_t',
}
ENCODER = {
    'text': 'api2wire_String', 'text?': 'api2wire_opt_String', 'text_list': 'api2wire_StringList',
    'bytes': 'api2wire_uint_8_list', 'uuid': 'api2wire_Uuid', 'i32_list': 'api2wire_int_32_list',
}
SIM_ARG = {
    'text': 'text', 'text?': 'optText', 'text_list': 'textList', 'bytes': 'bytes', 'uuid': 'uuid',
    'i32_list': 'i32List', 'bool': 'boolean', 'i32': 'i32', 'u32': 'u32', 'u64': 'u64',
    'usize': 'usize',
}
RESULT = {
    'void': ('void', '_wire2api_unit'), 'text': ('QString', '_wire2api_String'),
    'text?': ('std::optional<QString>', '_wire2api_opt_String'), 'bool': ('bool', '_wire2api_bool'),
    'bool?': ('std::optional<bool>', '_wire2api_opt_box_autoadd_bool'),
    'i32': ('int32_t', '_wire2api_i32'), 'i32?': ('std::optional<int32_t>', '_wire2api_opt_box_autoadd_i32'),
    'i64': ('int64_t', '_wire2api_i64'), 'usize': ('uint64_t', '_wire2api_usize'),
    'f64': ('double', '_wire2api_f64'), 'text_list': ('QStringList', '_wire2api_StringList'),
    'i32_list?': ('std::optional<QList<int32_t>>', '_wire2api_opt_int_32_list'),
    'stream_of_text': ('QString', '_wire2api_String'),
    'stream_of_EventToUI': ('EventToUI', '_wire2api_event_to_ui'),
}
SAMPLE = {
    'text': 'QStringLiteral("t")', 'text?': 'std::optional<QString>(QStringLiteral("o"))',
    'text_list': 'QStringList{QStringLiteral("a"), QStringLiteral("b")}',
    'bytes': 'QByteArray("\\x01\\x02", 2)',
    'uuid': 'QUuid(QStringLiteral("{12345678-9abc-def0-1234-56789abcdef0}"))',
    'i32_list': 'QList<int32_t>{1, 2}', 'bool': 'true', 'i32': '7', 'u32': '8u', 'u64': '9u',
    'usize': '10u',
}


def camel(name):
    words = name.split('_')
    out = words[0] + ''.join(w[:1].upper() + w[1:] for w in words[1:] if w)
    return re.sub(r'(\d)([a-z])', lambda m: m.group(1) + m.group(2).upper(), out)


class Arg:
    def __init__(self, text):
        name, rest = text.split(':', 1)
        fixed = None
        if '=' in rest:
            rest, fixed = rest.split('=', 1)
            fixed = json.loads(fixed)
        self.secret = rest.endswith('!')
        self.type = rest.rstrip('!')
        if self.type not in NATIVE:
            raise SystemExit(f'unknown argument type {self.type!r} in {text!r}')
        self.name = name
        self.fixed = fixed

    def fixed_expr(self):
        if isinstance(self.fixed, bool):
            return 'true' if self.fixed else 'false'
        if isinstance(self.fixed, int):
            return str(self.fixed)
        return 'QStringLiteral(%s)' % json.dumps(self.fixed)


class Fn:
    def __init__(self, index, line):
        parts = line.split('\t')
        if len(parts) != 4:
            raise SystemExit(f'bad table line: {line!r}')
        self.index = index
        self.name, self.kind, self.result, args = parts
        if self.kind not in ('sync', 'async', 'stream'):
            raise SystemExit(f'bad kind in {line!r}')
        if self.result not in RESULT:
            raise SystemExit(f'bad result in {line!r}')
        self.args = [] if args == '-' else [Arg(a) for a in args.split(' ')]
        self.method = camel(self.name)

    @property
    def params(self):
        return [a for a in self.args if a.fixed is None]

    def ret_type(self):
        t = RESULT[self.result][0]
        if self.kind == 'sync':
            return t
        if self.kind == 'async':
            return f'QCoro::Task<{t}>'
        return f'CoreStream<{t}>'

    def native_sig(self):
        args = ['int64_t port'] if self.kind != 'sync' else []
        args += [f'{NATIVE[a.type]}{"" if NATIVE[a.type].endswith("*") else " "}{a.name}' for a in self.args]
        ret = 'WireSyncReturn' if self.kind == 'sync' else 'void'
        return ret, args


def read_table(path):
    fns = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            fns.append(Fn(len(fns), line))
    names = [f.name for f in fns]
    if len(set(names)) != len(names):
        raise SystemExit('duplicate function names in the call table')
    return fns


def gen_exports_h(fns):
    out = ['/* Generated from core_calls.tsv: do not edit. */', '#pragma once',
           '#include "velmoran_core_abi.h"', '#ifdef __cplusplus', 'extern "C" {', '#endif']
    for f in fns:
        ret, args = f.native_sig()
        out.append(f'VELMORAN_CORE_EXPORT {ret} wire_{f.name}({", ".join(args) or "void"});')
    out += ['#ifdef __cplusplus', '}', '#endif', '']
    return '\n'.join(out)


def gen_impl_h(fns):
    out = ['// Generated from core_calls.tsv: do not edit.', '#pragma once', '',
           '#include "bridge/bridge_runtime.h"', '', 'namespace vm {', '',
           '/// The core API object: one method per core function.',
           'class VelmoranImpl {', 'public:',
           '    explicit VelmoranImpl(VelmoranPlatform &platform) : _platform(platform) {}',
           '    VelmoranPlatform &platform() { return _platform; }',
           f'    static constexpr int functionCount = {len(fns)};', '']
    for f in fns:
        ps = ', '.join(f'{PARAM[a.type]}{"" if PARAM[a.type].endswith("&") else " "}{a.name}' for a in f.params)
        out.append(f'    {f.ret_type()} {f.method}({ps});')
    out += ['', 'private:', '    VelmoranPlatform &_platform;', '};', '', '} // namespace vm', '']
    return '\n'.join(out)


def gen_impl_cpp(fns):
    out = ['// Generated from core_calls.tsv: do not edit.', '#include "velmoran_impl.h"', '',
           'namespace vm {', '']
    for f in fns:
        ps = ', '.join(f'{PARAM[a.type]}{"" if PARAM[a.type].endswith("&") else " "}{a.name}' for a in f.params)
        ret_t, dec = RESULT[f.result]
        names = ', '.join(f'"{a.name}"' for a in f.args)
        out.append(f'{f.ret_type()} VelmoranImpl::{f.method}({ps})')
        out.append('{')
        # Values that the call sends, fixed ones included, in wire order.
        for a in f.args:
            if a.fixed is not None:
                ctype = PARAM[a.type].replace('const ', '').replace(' &', '').strip()
                # A fixed number or flag is a constant the call reads by value: no capture needed.
                const = 'const' if a.type in ENCODER else 'constexpr'
                out.append(f'    {const} {ctype} {a.name} = {a.fixed_expr()};')
        ntypes = ', '.join(NATIVE[a.type].replace(' *', '*') for a in f.args)
        if f.kind != 'sync':
            ntypes = 'int64_t' + (', ' + ntypes if ntypes else '')
        # Each argument is encoded into its own local, one statement each, so the lists are made
        # in wire order; the guard gives them back when a later encoder or the lookup fails.
        enc, prep = [], []
        for i, a in enumerate(f.args):
            if a.type in ENCODER:
                prep.append(f'auto w{i} = g.keep(_platform.{ENCODER[a.type]}({a.name}));')
                enc.append(f'w{i}')
            elif a.type == 'usize':
                enc.append(f'static_cast<uintptr_t>({a.name})')
            else:
                enc.append(a.name)
        guard = 'WireListGuard g(_platform.wire()); ' + ' '.join(prep) + (' ' if prep else '')
        captures = ', '.join(['this'] + [a.name for a in f.args if a.fixed is None or a.type in ENCODER])
        if f.kind == 'sync':
            call = f'_platform.wire().call<WireSyncReturn{"" if not f.args else ", " + ntypes}>({f.index}, "wire_{f.name}"{"".join(", " + e for e in enc)})'
            out.append(f'    return _platform.executeSync<{ret_t}>(TaskDesc{{"{f.name}", {{{names}}}}},')
            out.append(f'        [{captures}]() {{ {guard}auto r = {call}; g.handedOver(); return r; }}, &{dec});')
        else:
            call = f'_platform.wire().call<void, {ntypes}>({f.index}, "wire_{f.name}"{"".join(", " + e for e in [ "port" ] + enc)})'
            ex = 'executeAsync' if f.kind == 'async' else 'executeStream'
            out.append(f'    return _platform.{ex}<{ret_t}>(TaskDesc{{"{f.name}", {{{names}}}}},')
            out.append(f'        [{captures}](int64_t port) {{ {guard}{call}; g.handedOver(); }}, &{dec});')
        out.append('}')
        out.append('')
    out += ['} // namespace vm', '']
    return '\n'.join(out)


def gen_sim(fns):
    out = ['// Generated from core_calls.tsv: do not edit.', '#include "velmoran_core_exports.h"',
           '#include "client.h"', '', 'extern "C" {', '']
    for f in fns:
        ret, nargs = f.native_sig()
        out.append(f'{ret} wire_{f.name}({", ".join(nargs) or "void"})')
        out.append('{')
        out.append('    simcore::Args a;')
        for a in f.args:
            out.append(f'    a.{SIM_ARG[a.type]}("{a.name}", {a.name}{", true" if a.secret else ""});')
        if f.kind == 'sync':
            out.append(f'    return simcore::callSync("{f.name}", std::move(a));')
        else:
            out.append(f'    simcore::call{"Async" if f.kind == "async" else "Stream"}("{f.name}", port, std::move(a));')
        out.append('}')
        out.append('')
    out += ['} // extern "C"', '']
    return '\n'.join(out)


def gen_cases(fns):
    out = ['// Generated from core_calls.tsv: do not edit.',
           '// { wire name, kind, argument names in wire order, a call of the method with sample values }']
    for f in fns:
        sample = ', '.join(SAMPLE[a.type] for a in f.params)
        names = ', '.join(f'"{a.name}"' for a in f.args)
        body = f'impl.{f.method}({sample})'
        if f.kind == 'stream':
            body = f'{{ auto s = {body}; s.cancel(); }}'
        elif f.kind == 'sync':
            body = f'try {{ (void){body}; }} catch (...) {{}}'
        else:
            body = f'(void){body}'
        out.append(f'{{"{f.name}", "{f.kind}", {{{names}}}, [](vm::VelmoranImpl &impl) {{ {body}; }}}},')
    return '\n'.join(out) + '\n'


def gen_functions(fns):
    out = ['// Generated from core_calls.tsv: do not edit.', '// { wire name, kind, result word, argument names in wire order }']
    for f in fns:
        names = ', '.join(f'"{a.name}"' for a in f.args)
        out.append(f'{{"{f.name}", "{f.kind}", "{f.result}", {{{names}}}}},')
    return '\n'.join(out) + '\n'


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('table')
    ap.add_argument('--out', required=True)
    opts = ap.parse_args()
    fns = read_table(opts.table)
    os.makedirs(opts.out, exist_ok=True)
    write_if_changed(os.path.join(opts.out, 'velmoran_core_exports.h'), gen_exports_h(fns))
    write_if_changed(os.path.join(opts.out, 'velmoran_impl.h'), gen_impl_h(fns))
    write_if_changed(os.path.join(opts.out, 'velmoran_impl.cpp'), gen_impl_cpp(fns))
    write_if_changed(os.path.join(opts.out, 'simcore_exports.cpp'), gen_sim(fns))
    write_if_changed(os.path.join(opts.out, 'core_call_cases.inc'), gen_cases(fns))
    write_if_changed(os.path.join(opts.out, 'core_functions.inc'), gen_functions(fns))
    return 0


if __name__ == '__main__':
    sys.exit(main())
