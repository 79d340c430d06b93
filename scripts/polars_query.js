// The report tessarn-report answers, asked of polars (npm's nodejs-polars) as
// a user of its DataFrame API would: the station file read by a typed readCSV
// (the whole schema given, nothing inferred), the station's amount, then two
// sorted filters: the stations within the range below it, nearest first, then
// above it, nearest first. The lines are written as tessarn-report's text
// report writes them. polars uses all its threads unless POLARS_MAX_THREADS
// says otherwise.
//
// Usage: node polars_query.js FILE NAME RANGE, or node polars_query.js --version
// NODE_PATH (or a node_modules beside it) must find nodejs-polars.
// Amounts have one decimal, so the range's ends get a tolerance of 1e-9 to
// compare as the decimals do, not as their nearest doubles.
"use strict";
const fs = require("fs");
const pl = require("nodejs-polars");

function headerOf(path) {
    const fd = fs.openSync(path, "r");
    const buffer = Buffer.alloc(4096);
    const length = fs.readSync(fd, buffer, 0, buffer.length, 0);
    fs.closeSync(fd);
    return buffer.toString("utf8", 0, length).split("\n", 1)[0].split(",");
}

function lines(frame, nameColumn, amountColumn) {
    const names = frame.getColumn(nameColumn).toArray();
    const amounts = frame.getColumn(amountColumn).toArray();
    return names.map((name, i) => `    ${name}: amount of rain ${amounts[i]}\n`).join("");
}

function main(argv) {
    if (argv.length === 1 && argv[0] === "--version") {
        console.log(`nodejs-polars ${require("nodejs-polars/package.json").version}`);
        return 0;
    }
    if (argv.length !== 3) {
        process.stderr.write("usage: polars_query.js FILE NAME RANGE\n");
        return 2;
    }
    const [path, query, rangeText] = argv;
    const range = Number(rangeText);
    const [nameColumn, amountColumn] = headerOf(path);
    const frame = pl.readCSV(path, {
        hasHeader: true,
        sep: ",",
        schema: { [nameColumn]: pl.Utf8, [amountColumn]: pl.Float64 },
    });
    const name = pl.col(nameColumn);
    const amount = pl.col(amountColumn);
    const own = frame.filter(name.eq(pl.lit(query))).head(1);
    if (own.height === 0) {
        process.stderr.write(`No such station: ${query}\n`);
        return 1;
    }
    const at = own.getColumn(amountColumn).get(0);
    const below = frame
        .filter(amount.lt(at).and(amount.gtEq(at - range - 1e-9)))
        .sort(amountColumn, true);
    const above = frame
        .filter(amount.gtEq(at).and(amount.ltEq(at + range + 1e-9)).and(name.neq(pl.lit(query))))
        .sort(amountColumn, false);
    process.stdout.write(`${query}: amount of rain ${at}\nSimilar stations (range: ${range})\n` +
        lines(below, nameColumn, amountColumn) + lines(above, nameColumn, amountColumn));
    return 0;
}

process.exitCode = main(process.argv.slice(2));
