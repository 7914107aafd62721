// Prints the chunker's gear table, one entry per line as eight hexadecimal digits: entry r
// is the high half of the r-th value of java.util.SplittableRandom (SplitMix64) seeded with
// the bytes "nimbrel" and a zero byte, most significant first.
// Regenerate gear_table.txt with: java GearTable.java > gear_table.txt
import java.nio.charset.StandardCharsets;
import java.util.SplittableRandom;

public class GearTable {
  public static void main(String[] args) {
    long seed = 0;
    for (byte b : "nimbrel\0".getBytes(StandardCharsets.US_ASCII)) {
      seed = (seed << 8) | (b & 0xff);
    }
    SplittableRandom random = new SplittableRandom(seed);
    StringBuilder out = new StringBuilder();
    for (int r = 0; r < 256; r++) {
      out.append(String.format("%08x%n", random.nextLong() >>> 32));
    }
    System.out.print(out);
  }
}
