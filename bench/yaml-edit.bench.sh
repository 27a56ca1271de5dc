# One key edit of a real chart values file (bench/data/chart-values.yaml,
# 2,347 lines): `korvatine pipeline apply` side by side with Debian's
# `yq -y -i` and `sed -i` making the same edit, and the memory the edit
# needs beyond the program's own.
tag=8.2.2-debian-12-r0
cp "$BENCH_DIR/data/chart-values.yaml" "$WORK/original.yaml"
cat >"$WORK/edit.yaml" <<YAML
name: One key edit
options:
  relativepaths: manifest
targets:
  tag:
    name: Set the image tag
    kind: yaml
    disablesourceinput: true
    spec:
      file: values.yaml
      key: \$.image.tag
      value: $tag
YAML
apply="$KORVATINE pipeline apply --config $WORK/edit.yaml"
yq_edit="yq -y -i '.image.tag = \"$tag\"' $WORK/values.yaml"
sed_edit="sed -i '/^image:/,/^[^ #]/ s/^  tag: .*/  tag: $tag/' $WORK/values.yaml"

# The three make the same edit; korvatine and sed change that one line only.
cp "$WORK/original.yaml" "$WORK/values.yaml" && eval "$apply" >/dev/null && cp "$WORK/values.yaml" "$WORK/by-korvatine.yaml"
cp "$WORK/original.yaml" "$WORK/values.yaml" && eval "$sed_edit" && cp "$WORK/values.yaml" "$WORK/by-sed.yaml"
if ! cmp -s "$WORK/by-korvatine.yaml" "$WORK/by-sed.yaml"; then note "korvatine's edit differs from sed's"; fi

mapfile -t t < <(side_by_side --prepare "cp $WORK/original.yaml $WORK/values.yaml" -- "$apply" "$yq_edit" "$sed_edit")
note "one key edit: korvatine $(calc "${t[0]} * 1000") ms, yq $(calc "${t[1]} * 1000") ms, sed $(calc "${t[2]} * 1000") ms"
goal "yaml edit: korvatine / yq -y -i" "${t[0]} / ${t[1]}" x "<=" 0.1
goal "yaml edit: korvatine / sed -i" "${t[0]} / ${t[2]}" x "<=" 2.5

# Memory: the same edit in a file of 200 copies of the chart values (each
# under a key of its own, the image tag edited in the first), less what the
# edit of the small file takes.
awk 'BEGIN { print "image:\n  tag: 8.2.1-debian-12-r0" }
     FNR == 1 { printf "copy%03d:\n", ++n } { print "  " $0 }' \
  $(for _ in $(seq 200); do echo "$WORK/original.yaml"; done) >"$WORK/big.yaml"
sed "s|file: values.yaml|file: big.yaml|" "$WORK/edit.yaml" >"$WORK/edit-big.yaml"
small=$(cp "$WORK/original.yaml" "$WORK/values.yaml" && peak_kib $apply)
cp "$WORK/big.yaml" "$WORK/big.orig"
big=$(peak_kib bash -c "cp $WORK/big.orig $WORK/big.yaml && exec $KORVATINE pipeline apply --config $WORK/edit-big.yaml")
size=$(stat -c %s "$WORK/big.orig")
note "edit of a $(calc "$size / 1048576") MiB file: peak $(calc "$big / 1024") MiB, of the small file $(calc "$small / 1024") MiB"
goal "yaml edit: memory beyond the program's / file size" "($big - $small) * 1024 / $size" x "<=" 4
