# What single translation units cost: compiles each named source (a path relative to the
# repository) with its command from build/compile_commands.json under /usr/bin/time and
# prints user+sys seconds, or with --E its preprocessed line count. --root DIR compiles the
# same commands against another checkout (a baseline from `git archive`), keeping build/'s
# generated headers.
# usage: tu_cost.py [--root DIR] [--E] [--j N] file...
import re,json,sys,subprocess,shlex,os,tempfile
from concurrent.futures import ThreadPoolExecutor
args=sys.argv[1:]
root=None; lines=False; jobs=3
while args and args[0].startswith('--'):
    a=args.pop(0)
    if a=='--root': root=args.pop(0)
    elif a=='--E': lines=True
    elif a=='--j': jobs=int(args.pop(0))
W=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))+'/'
cc={os.path.relpath(os.path.realpath(e['file']),W):e for e in json.load(open(W+'build/compile_commands.json'))}
def cmd(f):
    e=cc[f]
    a=shlex.split(e['command'])
    i=a.index('-o'); del a[i:i+2]
    if root:
        a=[re.sub(re.escape(W.rstrip('/'))+r'(?=/|$)(?!/build/)', root.rstrip('/'), x) for x in a]
    return a,e['directory']
def run(f):
    a,d=cmd(f)
    out=[f]
    if lines:
        r=subprocess.run(a+['-E','-P','-o','-'],cwd=d,capture_output=True,text=True)
        out.append(str(r.stdout.count('\n')) if r.returncode==0 else 'ERR')
    else:
        with tempfile.TemporaryDirectory() as t:
            tf=t+'/time'
            r=subprocess.run(['/usr/bin/time','-f','%U %S','-o',tf]+a+['-o',t+'/x.o'],cwd=d,capture_output=True,text=True)
            u,s=open(tf).read().split()[-2:]
            out.append('%.2f'%(float(u)+float(s)) if r.returncode==0 else 'ERR')
    return out
files=[x for x in args if x in cc]
with ThreadPoolExecutor(jobs) as ex:
    for o in ex.map(run, files): print('\t'.join(reversed(o)),flush=True)
