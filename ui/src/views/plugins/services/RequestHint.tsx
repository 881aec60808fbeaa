// The hint under a plugin's list: requests in words go to the field in the header.

export function RequestHint() {
  return (
    <p className="plugin-request-hint">
      下の入力欄で自由に頼めます。込み入った見せ方は<strong>Artifact タブ</strong> で Claude が自由に生成します。
    </p>
  );
}
