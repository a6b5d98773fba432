# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
# texts taken from the tests and the examples. Run from the repository root:
#   python3 fuzz/seeds.py
import os

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
example_net = open(os.path.join(root, "examples/pattern.mlp"), "rb").read()
example_tab = open(os.path.join(root, "examples/pattern.tab"), "rb").read()
attribute_net = open(os.path.join(root, "examples/attribute.mlp"), "rb").read()
# The header and the first records of the attribute example's table.
attribute_tab = b"".join(
    open(os.path.join(root, "examples/attribute.tab"), "rb").readlines()[:20])

net32 = (b"mlp = {\n  units    = 3, 2, 2;\n"
         b"  weights  = {{ +0.5, -1.25, +0.75, +0.1 },\n"
         b"              { +1, +2, -0.5, -0.3 }},\n"
         b"             {{ +0.8, -1.1, +0.2 },\n"
         b"              { -0.6, +0.9, -0.4 }};\n"
         b"  ranges   = [0, 1], [-1, 1];\n};\n")
net221 = (b"mlp = {\n  units    = 2, 2, 1;\n"
          b"  weights  = {{ +0.5, -1.25, +0 },\n"
          b"              { +1, +2, -3 }},\n"
          b"             {{ +0.1, -0.5, +2 }};\n"
          b"  ranges   = [0, 1];\n};\n")
net_scaled = (b"mlp (target) = { units = 2, 1;\n"
              b"  scales = [0.5, 2], [-3, 0.25];\n"
              b"  weights = {{ 1e-3, -2.5E+2, .5 }};\n"
              b"  ranges = [3, 1]; };\n")
net_zero = b"mlp = { units = 0, 2; weights = {{ 1 }, { -1 }}; };\n"
net_acts = (b"mlp = {\n  units    = 2, 2, 3;\n"
            b"  activations = relu, softmax;\n"
            b"  weights  = {{ +0.5, -1.25, +0 },\n"
            b"              { +1, +2, -3 }},\n"
            b"             {{ +1000, -0.5, +2 }, { -1, 0, 0 }, { 3, 2, 1 }};\n"
            b"  ranges   = [0, 1], [0, 1], [0, 1];\n};\n")
net_acts2 = (b"mlp = { units = 1, 2, 1;\n activations = softplus, tanh;\n"
             b" weights = {{ 800, 0 }, { -800, 1 }}, {{ 1, 1, 0 }}; };\n")
net_octal = b"mlp = { units = 010, 1; weights = {{0,0,0,0,0,0,0,0,1}}; };\n"
table3 = b"0.5 1 -1\n2 0 0.25\n-1 -0.5 3\n"
table5 = b"0.5 1 -1 0 1\n2 0 0.25 1 0\n-1 -0.5 3 0 0\n"

scanner = {
    "example": example_net,
    "net32": net32,
    "tokens": b"abc 12 1e5 1E+5 -.5 +1 1. .5 00012 1e 1e+ . - +- 1..2 1e5e "
              b"0x1F -- --> <-- <-> != == => a->b a/b // c\nd\n",
    "comments": b"/* a /* nested */ comment */ y // line\n/*\n\n*/ z /",
    "strings": b"\"a\\nb\" 'q\\q' `\\x4g` \"\\x41\\101\\777\\1234\\12a\\0\" "
               b"\"con\\\ntinued\" \"open\n",
    "invalid": b"name@ \x00 \x80\xff \x1b[31m \x7f\t\r\v\f",
    "attribute_example": attribute_net,
    "domains": b"dom(colour) = { red, \"dark blue\", -- };\n"
               b"dom(x) = ZZ; dom(y) = IR [0, 1];\n",
}
mlp = {
    "example": example_net,
    "net32": net32,
    "net221": net221,
    "scaled": net_scaled,
    "zero_inputs": net_zero,
    "octal": net_octal,
    "broken_weights": b"mlp = { units = 2, 1; weights = {{ 1, 2 }}; ranges = [0, 1]; };",
    "broken_scales": b"mlp = { units = 2, 1; scales = [0, 1]; weights = {{1,2,3}}; };",
    "activations": net_acts,
    "activations2": net_acts2,
    "broken_activations": b"mlp = { units = 1, 1, 1; activations = softmax, tan; "
                          b"weights = {{1,2}}, {{3,4}}; };",
}
domains = {
    "all_kinds": b"dom(x) = ZZ [5, 1]; dom(y) = IR : out, 2;\n"
                 b"domain(z) = real [-1.5, 2e3] : id;\n"
                 b"dom(w) = Z [-5, +5] : none, -0.5;\n"
                 b"dom(12) = {1, 2, 10} , 0.25;\n"
                 b"dom(\"a b\") = {\"c d\", e, \"--\", \"\\x1b\"} : in;\n",
    "types": b"dom(x)=int;dom(y)=integer;dom(z)=R;dom(w)=float;dom(v)={};",
    "faults": b"dom(x) = {a, b,\n a}; dom(x) = IR;\ndom(y) = ZZ [1.5, 2];\n"
              b"dom(z) = IR : both; dom(q) = foo;",
    "with_network": b"dom(x) = IR; dom(c) = {a, b} : out;\n" + net221,
    "example": attribute_net,
}
table = {
    "example": b"~ ~ ~  ~\n" + example_tab,
    "defaults": b"\n" + table3,
    "crlf": b"~\n# a comment\r\n0.5 1 -1\r\n#x\n2,0,0.25\r\n  -1  -0.5 ,3",
    "classes": b"; \\t ~  %\n%skip me;0.5\t1\t-1;2\t0\t0.25;-1\t-0.5\t3",
    "nulls": b"~ ~ ~ ?*\n? * ?? a? 1\n,,\n \n1 2 3 4\n1 2\n",
    "both": b"\\n, \\n, \\x20\n1, 2\n3 , 4,\n",
    "numbers": b"\ninf nan -inf 1e999 1e-999 0x1p3 .5 5.\n1 2 3 4 5 6 7 8\n",
    "csv": b"\\n , \\x20\\t\\r  ~ csv NA,?\n\xef\xbb\xbf\"a\",\"b,c\"\r\n\r\n"
           b"1,NA\r\n\"2\"\"\",\"x\ny\"\n3,\"NA\"\n",
}
# Tuples: two steering bytes (mode bits and first read, marks and range),
# then the table for the fixed attributes a, b, c, 1, 2 and n.
tuples = {
    "header": b"\x01\x00" b"a b c 1 2 n\n1 0.5 x u 2.5 -3\n? ? ? ? ? ?\n",
    "skip_unknown": b"\x05\x00" b"c extra a b 1 2 n\n y 9 1 1 v 0 0\n",
    "default": b"\x02\x00" b"u 1.5\nv 2\n",
    "weights": b"\x11\x01" b"a b c 1 2 n w\n1 2 x u 3 4 0.5\n1 2 x u 3 4 -1\n",
    "fixed": b"\x09\x00" b"a b c 1 2 n\n1 1 q u 1 1\n",
    "range": b"\x01\x1a" b"b c\n0.25 z\n",
    "tuples_only": b"\x00\x00" b"1 0.5 x u 2 3\n1,2,y,v,3,4\n",
}
tool = {
    "example": b"\n" + example_net + b"\n%%\n" + example_tab,
    "net32_3": b"-s\n" + net32 + b"\n%%\n" + table3,
    "net32_5": b"-n -o3\n" + net32 + b"\n%%\n" + table5,
    "separators": b"-r; -f\\t -C%\n" + net32 +
                  b"\n%%\n%skip me;0.5\t1\t-1;2\t0\t0.25;-1\t-0.5\t3",
    "zero_inputs": b"-sn\n" + net_zero + b"\n%%\n\n",
    "activations": b"-s\n" + net_acts + b"\n%%\n0 0\n1 nan\n-3000 2\n",
    "activations2": b"\n" + net_acts2 + b"\n%%\n0\n1\n-1\n",
    "bad_table": b"\n" + net221 + b"\n%%\n1 2\n3 x\n",
    "domains": b"\ndom(x) = IR; dom(y) = IR;\n" + net221 + b"\n%%\nx y\n1 2\n",
    "attribute_example": b"-i\n" + attribute_net + b"\n%%\n" + attribute_tab,
    "header_file": b"-s\n" + attribute_net + b"\n%%\n" +
                   b"".join(attribute_tab.splitlines(True)[1:]) + b"\n%%\n" +
                   attribute_tab.splitlines(True)[0],
    "default_header": b"-d\ndom(1) = IR; dom(2) = {a, b};\n"
                      b"mlp = { units = 1, 1; weights = {{ 1, 0 }}; };\n"
                      b"\n%%\n0.5 a\n1.5 b\n",
    "long_options": b"--quiet -s --\n" + net32 + b"\n%%\n" + table3,
    "help": b"-s --help -x\n" + net32 + b"\n%%\n" + table3,
    "csv_unknowns": b"--csv --null=NA\n\xef\xbb\xbf" + attribute_net +
                    b"\n%%\n\xef\xbb\xbf\"temperature\",\"hours\",\"soil\","
                    b"\"pot\",\"grows\"\r\n21.5,NA,\"loam\",\"red\",\"yes\"\r\n"
                    b"\r\n18,6,\"Loam\",NA,\"no\"\r\n35,12,,\"blue\",\"yes\"\r\n",
    "strict": b"--strict --skip-unknown\n" + attribute_net + b"\n%%\n" +
              attribute_tab + b"21.5,,loam,red,yes\n",
    "pattern_header": b"--header --null=NA --skip-unknown -s\n" + net32 +
                      b"\n%%\nx1 \"x 2\" x3\n0.5 NA -1\n2 0 inf\n-1 -0.5 3\n",
}

for target, seeds in (("scanner", scanner), ("mlp", mlp),
                      ("domains", domains), ("table", table),
                      ("tuples", tuples), ("tool", tool)):
    folder = os.path.join(root, "fuzz/corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        # The scanner target takes its first byte as steering.
        if target == "scanner":
            data = b"\x5a" + data
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
