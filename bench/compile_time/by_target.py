# Sums a timed-cc.sh log per target: CPU seconds and compiles. A compile logged more than once
# (a failed one, then the fixed one) counts once, with its last figure.
# usage: by_target.py LOG [TARGET...]   (only the named targets, and their total)
import sys,re,collections
log=sys.argv[1]; only=set(sys.argv[2:])
last={}
for line in open(log):
    p=line.rstrip('\n').split('\t')
    if len(p)<3: continue
    last[p[2]]=float(p[0])
cpu=collections.Counter(); n=collections.Counter()
for obj,s in last.items():
    m=re.search(r'CMakeFiles/([^/]+)\.dir/',obj)
    t=m.group(1) if m else '?'
    if only and t not in only: continue
    cpu[t]+=s; n[t]+=1
for t,s in sorted(cpu.items(),key=lambda x:-x[1]):
    print('%9.1f s %4d  %s'%(s,n[t],t))
print('%9.1f s %4d  total'%(sum(cpu.values()),sum(n.values())))
