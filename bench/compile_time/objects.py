# Prints the object files of the named targets, from BUILD/compile_commands.json, so that
# `ninja -C BUILD $(objects.py BUILD target...)` compiles those targets' own sources and
# nothing they link (the libraries' code generators still run first).
# usage: objects.py BUILD TARGET...
import sys,json,re,shlex
build=sys.argv[1]; want=set(sys.argv[2:])
for e in json.load(open(build+'/compile_commands.json')):
    a=shlex.split(e['command'])
    o=a[a.index('-o')+1]
    m=re.search(r'CMakeFiles/([^/]+)\.dir/',o)
    if m and m.group(1) in want: print(o)
