# Shared by the bench scripts (source it): make_text_corpus FILE MIB writes MIB MiB of text
# made of 5000 random words, which compresses to about half, like ordinary prose and logs.
# The same seed always gives the same bytes.
make_text_corpus() {
  python3 - "$1" "$2" <<'PY'
import random, sys
random.seed(1)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
target = int(sys.argv[2]) * 1048576
with open(sys.argv[1], 'w') as f:
    n = 0
    while n < target:
        line = ' '.join(random.choice(words) for _ in range(12)) + '\n'
        f.write(line)
        n += len(line)
PY
  truncate -s $(($2 * 1048576)) "$1"
}
