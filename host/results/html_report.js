var link = new URLSearchParams(location.hash.slice(1));
var sorters = {};
document.querySelectorAll('table.sortable').forEach(function (table) {
  var headers = table.querySelectorAll('thead th');
  headers.forEach(function (header, column) {
    header.tabIndex = 0;
    function sort() {
      var ascending = header.getAttribute('aria-sort') !== 'ascending';
      headers.forEach(function (other) { other.removeAttribute('aria-sort'); });
      header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var key = function (row) {
        var cell = row.cells[column], value = cell.getAttribute('data-sort');
        return value === null ? cell.textContent : parseFloat(value);
      };
      Array.from(body.rows).sort(function (a, b) {
        var x = key(a), y = key(b);
        var order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
        return ascending ? order : -order;
      }).forEach(function (row) { body.appendChild(row); });
    }
    sorters[header.textContent] = sort;
    header.addEventListener('click', sort);
    header.addEventListener('keydown', function (event) { if (event.key === 'Enter') sort(); });
  });
});
var filter = document.getElementById('outcome-filter');
if (filter) {
  filter.hidden = false;
  var boxes = filter.querySelectorAll('input');
  var apply = function () {
    var shown = {};
    boxes.forEach(function (box) { shown[box.value] = box.checked; });
    document.querySelectorAll('#runs tbody tr').forEach(function (row) {
      row.hidden = !shown[row.getAttribute('data-outcome')];
    });
  };
  filter.addEventListener('change', apply);
  if (link.has('outcome')) {
    var keep = link.get('outcome').split(',');
    boxes.forEach(function (box) { box.checked = keep.indexOf(box.value) >= 0; });
    apply();
    document.getElementById('runs-section').open = true;
  }
}
var by = link.get('sort') || '';
var sorter = sorters[by.replace(/^-/, '')];
if (sorter) {
  sorter();
  if (by.charAt(0) === '-') sorter();
}
