# Sums a timed-cc.sh log per target: CPU seconds and compiles. A compile logged more than once
# (a failed one, then the fixed one) counts once, with its last figure.
# usage: by_target.py LOG [TARGET...]   (only the named targets, and their total)
#        by_target.py LOG --families BUILD/pch/families.txt   (summed per family of targets
#        sharing a precompiled header; targets outside every family count as "other")
import sys,re,collections
args=sys.argv[2:]
families={}
if args[:1]==['--families']:
    for line in open(args[1]):
        p=line.split()
        if len(p)==2: families[p[0]]=p[1]
    args=args[2:]
log=sys.argv[1]; only=set(args)
last={}
for line in open(log):
    p=line.rstrip('\n').split('\t')
    if len(p)<3: continue
    last[p[2]]=float(p[0])
cpu=collections.Counter(); n=collections.Counter()
for obj,s in last.items():
    m=re.search(r'CMakeFiles/([^/]+)\.dir/',obj)
    t=m.group(1) if m else '?'
    if families: t=families.get(t,'other')
    if only and t not in only: continue
    cpu[t]+=s; n[t]+=1
for t,s in sorted(cpu.items(),key=lambda x:-x[1]):
    print('%9.1f s %4d  %s'%(s,n[t],t))
print('%9.1f s %4d  total'%(sum(cpu.values()),sum(n.values())))
