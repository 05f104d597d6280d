; The placement ranks by a training run's counts where it has them: the
; profiling build counts each block's starts and each conditional branch's
; first successor into the table its loader provides (here the module's
; own, which lli runs and prints as the training program would), and a
; build given those counts puts the steps on the edges that ran least and
; hands the counts to the code generator as branch weights.  The charges
; stay those of every block.
;
; RUN: opt %load_metering -passes=brenmar-metering-profile,verify -S %s -o %t.profiling.ll
; RUN: FileCheck --check-prefix=COUNT %s < %t.profiling.ll
; RUN: lli %t.profiling.ll > %t.profile
; RUN: env BRENMAR_METERING_PROFILE=%t.profile opt %load_metering -passes=brenmar-metering-forest,verify -S %s \
; RUN:   | FileCheck --check-prefix=RANKED %s
; RUN: opt %load_metering -passes=brenmar-metering-forest,verify -S %s | FileCheck --check-prefix=STATIC %s
; RUN: echo "12 x" > %t.bad
; RUN: env BRENMAR_METERING_PROFILE=%t.bad not opt %load_metering -passes=brenmar-metering-forest -S %s -o /dev/null \
; RUN:   2>&1 | FileCheck --check-prefix=BAD %s
; RUN: env BRENMAR_METERING_PROFILE=%t.missing not opt %load_metering -passes=brenmar-metering-forest -S %s \
; RUN:   -o /dev/null 2>&1 | FileCheck --check-prefix=MISSING %s

@__brenmar_block_profile = global [1048576 x i64] zeroinitializer
@format = private constant [9 x i8] c"%lu %lu\0A\00"

declare i32 @printf(i8*, ...)

; COUNT-LABEL: define i64 @pick(
; COUNT: loop:
; COUNT: load i64, i64* getelementptr inbounds ([1048576 x i64], [1048576 x i64]* @__brenmar_block_profile
; COUNT-NEXT: add i64 %{{.*}}, 1
; COUNT-NEXT: store i64
; COUNT: zext i1 %rare to i64
; COUNT-NEXT: load i64, i64* getelementptr inbounds ([1048576 x i64], [1048576 x i64]* @__brenmar_block_profile
; COUNT-NEXT: add i64
; COUNT-NEXT: store i64
; COUNT-NEXT: br i1 %rare, label %cold, label %hot
; COUNT-NOT: __commit_tls
; COUNT-NOT: __thread_local
;
; Trained on a hundred rounds that take the first successor on the last
; one: the round's step goes to that arm, and the branch carries the counts
; (plus one).  By the static estimates the arms are alike, and the step goes
; to the other.
; RANKED-LABEL: define i64 @pick(
; RANKED: br i1 %rare, label %cold, label %hot, !prof ![[WEIGHTS:[0-9]+]]
; RANKED: cold:
; RANKED: !brenmar.metering
; RANKED: hot:
; RANKED-NOT: !brenmar.metering
; RANKED: join:
; RANKED: ![[WEIGHTS]] = !{!"branch_weights", i32 2, i32 100}
; STATIC-LABEL: define i64 @pick(
; STATIC: br i1 %rare, label %cold, label %hot{{$}}
; STATIC: cold:
; STATIC-NOT: !brenmar.metering
; STATIC: hot:
; STATIC: !brenmar.metering
; STATIC: join:
; BAD: brenmar metering: {{.*}}.bad:1: expected a slot below 1048576 and a count, found '12 x'
; MISSING: brenmar metering: cannot read the block profile {{.*}}.missing
define i64 @pick(i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next_i, %join ]
  %sum = phi i64 [ 0, %entry ], [ %r, %join ]
  %rare = icmp eq i64 %i, 99
  br i1 %rare, label %cold, label %hot
cold:
  %a = add i64 %sum, 7
  %b = mul i64 %a, %a
  br label %join
hot:
  %c = sub i64 %sum, %i
  br label %join
join:
  %r = phi i64 [ %b, %cold ], [ %c, %hot ]
  %next_i = add i64 %i, 1
  %more = icmp ult i64 %next_i, %n
  br i1 %more, label %loop, label %done
done:
  ret i64 %r
}

; A hundred rounds, then every slot that counted something.
define i32 @main() {
entry:
  %r = call i64 @pick(i64 100)
  br label %dump
dump:
  %slot = phi i64 [ 0, %entry ], [ %next_slot, %next ]
  %address = getelementptr [1048576 x i64], [1048576 x i64]* @__brenmar_block_profile, i64 0, i64 %slot
  %count = load i64, i64* %address
  %empty = icmp eq i64 %count, 0
  br i1 %empty, label %next, label %print
print:
  %text = getelementptr [9 x i8], [9 x i8]* @format, i64 0, i64 0
  call i32 (i8*, ...) @printf(i8* %text, i64 %slot, i64 %count)
  br label %next
next:
  %next_slot = add i64 %slot, 1
  %done = icmp eq i64 %next_slot, 1048576
  br i1 %done, label %end, label %dump
end:
  ret i32 0
}
